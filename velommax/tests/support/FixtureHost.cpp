/*
 * Test helpers built around one simulated host per test. The HostTest constructor registers the
 * test classes, and its destructor frees every box the host holds, so objects from Create live for
 * one test only. Messages reach an object through its box at inlet 0. Posts and outlet messages
 * are read back from the host's captures, filtered by level or by object, and Clear empties those
 * captures so a test checks only what follows. Value and SetValue go through the attribute getter
 * and setter, TempFolder gives each test its own scratch folder, and SameAtoms compares atom lists
 * element by element.
 */
#include "FixtureHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velommax_test
{

HostTest::HostTest()
{
    SetUpTestClasses();
}

HostTest::~HostTest()
{
    host.freeAll();
}

t_object* HostTest::Create(const std::string& text)
{
    std::string err;
    t_object* box = host.createBox(text, {}, &err);
    EXPECT_NE(box, nullptr) << err;
    // When creation fails, the expectation above has already recorded the host's error text, and
    // the caller gets null instead of an object.
    return box ? maxhost::Host::object(box) : nullptr;
}

t_object* HostTest::BoxOf(t_object* x) const
{
    return object_getbox(x);
}

void HostTest::Send(t_object* x, const std::string& text)
{
    host.send(BoxOf(x), 0, text);
}

void HostTest::Send(t_object* x, const char* selector, const std::vector<t_atom>& atoms)
{
    host.send(BoxOf(x), 0, gensym(selector), atoms);
}

std::vector<std::string> HostTest::Posts() const
{
    std::vector<std::string> texts;
    for (const auto& p : host.posts())
        texts.push_back(p.text);
    return texts;
}

std::vector<std::string> HostTest::Posts(maxhost::PostLevel level) const
{
    std::vector<std::string> texts;
    for (const auto& p : host.posts())
        if (p.level == level)
            texts.push_back(p.text);
    return texts;
}

std::vector<maxhost::OutletRecord> HostTest::Outlets(t_object* x) const
{
    std::vector<maxhost::OutletRecord> records;
    for (const auto& r : host.outletMessages())
        if (r.object == x)
            records.push_back(r);
    return records;
}

std::vector<t_atom> HostTest::Value(t_object* x, const char* name)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<t_atom> atoms;
    // A failed read or a null array leaves the result empty, which is how a test observes an
    // unreadable attribute.
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) == MAX_ERR_NONE && av)
        atoms.assign(av, av + ac);
    sysmem_freeptr(av);
    return atoms;
}

void HostTest::SetValue(t_object* x, const char* name, const std::vector<t_atom>& atoms)
{
    // The vector is copied so that a non-const pointer can be passed to the setter, since data()
    // of a const vector is const.
    std::vector<t_atom> copy = atoms;
    object_attr_setvalueof(x, gensym(name), static_cast<long>(copy.size()), copy.data());
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velommax-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name. On failure path stays empty, and
    // the destructor then skips the removal.
    if (char* made = mkdtemp(pattern.data()))
        path = made;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TestDataFile(const std::string& name)
{
    return std::string(VELOMMAX_TEST_DATA_DIR) + "/" + name;
}

namespace
{

std::string describe(const t_atom& a)
{
    std::ostringstream s;
    switch (a.a_type)
    {
    case A_LONG: s << "long " << a.a_w.w_long; break;
    // Seventeen significant digits make distinct doubles print differently, so a float mismatch is
    // visible in the failure text.
    case A_FLOAT: s.precision(17); s << "float " << a.a_w.w_float; break;
    case A_SYM: s << "symbol \"" << (a.a_w.w_sym ? a.a_w.w_sym->s_name : "") << "\""; break;
    case A_OBJ: s << "object " << a.a_w.w_obj; break;
    default: s << "type " << a.a_type; break;
    }
    return s.str();
}

std::string describe(const std::vector<t_atom>& atoms)
{
    std::string text;
    for (const t_atom& a : atoms)
        text += (text.empty() ? "" : ", ") + describe(a);
    return "[" + text + "]";
}

} // namespace

::testing::AssertionResult SameAtoms(const std::vector<t_atom>& expected, const std::vector<t_atom>& actual)
{
    // A size mismatch fails before any element is compared, and the loop stops at the first
    // unequal pair.
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i)
        same = maxhost::atomsEqual(expected[i], actual[i]);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << describe(expected) << "\n  actual " << describe(actual);
}

} // namespace velommax_test
