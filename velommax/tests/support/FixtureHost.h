// A host stand-in per test with the test classes registered, and helpers to read what it captured.
#pragma once

#include "FixtureClass.h"

#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velommax_test
{

class HostTest : public ::testing::Test
{
public:
    HostTest();
    ~HostTest() override;

    /// Creates a box from its text and returns its object (fails the test when it cannot).
    t_object* Create(const std::string& text);
    t_object* BoxOf(t_object* x) const;
    /// Sends a message parsed from text to the object's left inlet.
    void Send(t_object* x, const std::string& text);
    void Send(t_object* x, const char* selector, const std::vector<t_atom>& atoms);

    /// Texts of the posts at one level (all levels when none is given), in order.
    std::vector<std::string> Posts() const;
    std::vector<std::string> Posts(maxhost::PostLevel level) const;
    /// Messages sent by the object through its outlets.
    std::vector<maxhost::OutletRecord> Outlets(t_object* x) const;
    void Clear() { host.clearCaptures(); }

    /// The attribute's value as atoms (empty when it cannot be read).
    static std::vector<t_atom> Value(t_object* x, const char* name);
    static void SetValue(t_object* x, const char* name, const std::vector<t_atom>& atoms);

    maxhost::Host host;
};

/// A temporary folder removed with its content at the end of the test.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

std::string ReadFile(const std::string& path);
std::string TestDataFile(const std::string& name);

/// Atom comparison with readable failures: the same type and value (floats compared exactly).
::testing::AssertionResult SameAtoms(const std::vector<t_atom>& expected, const std::vector<t_atom>& actual);

} // namespace velommax_test
