#pragma once
// Shared by the SDIF tests: a fresh temporary working folder and standard input from /dev/null
// (set up before the library initialises), files written there, and captures of the library's
// error stream and of file descriptor 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "SdifTestWriter.h"
#include "sdif/Sdif.h"

namespace sdiftest
{

inline const std::string& WorkFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/sdif-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

/// Moves into the work folder and reads standard input from /dev/null; when init is set, also
/// initialises the library (with no types file in the folder).
inline void EnterWorkFolder(bool init)
{
    std::filesystem::current_path(WorkFolder());
    if (!std::freopen("/dev/null", "r", stdin))
        std::abort();
    if (init)
        SdifGenInitCond("");
}

/// Leaves the work folder and removes it with everything written there.
inline void LeaveWorkFolder()
{
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(WorkFolder(), ignored);
}

inline std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = WorkFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string ReadAll(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    return text;
}

/// Points the library's error stream at a temporary file for its lifetime.
class ErrorCapture
{
public:
    ErrorCapture() : file_(std::tmpfile()) { SdifSetStdErr(file_); }
    ~ErrorCapture()
    {
        SdifSetStdErr(nullptr);
        std::fclose(file_);
    }
    std::string Text() { return ReadAll(file_); }

private:
    std::FILE* file_;
};

/// Captures what is written on file descriptor 2 (the process's standard error).
class Fd2Capture
{
public:
    Fd2Capture() : file_(std::tmpfile())
    {
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~Fd2Capture()
    {
        Restore();
        std::fclose(file_);
    }
    std::string Text()
    {
        Restore();
        return ReadAll(file_);
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

/// The tags of the errors recorded on a file, in order.
inline std::vector<int> Tags(const SdifFileT* file)
{
    std::vector<int> tags;
    for (const SdifListNT* node = file->Errors->ErrorList->Head; node; node = node->Next)
        tags.push_back(static_cast<const SdifErrorT*>(node->Data)->Tag);
    return tags;
}

inline std::string Messages(const SdifFileT* file)
{
    std::string text;
    for (const SdifListNT* node = file->Errors->ErrorList->Head; node; node = node->Next)
        text += std::string(static_cast<const SdifErrorT*>(node->Data)->UserMess) + "|";
    return text;
}

/// Opens a file written from bytes, read mode, exactly by name.
inline SdifFileT* OpenBytes(const std::string& name, const std::string& bytes)
{
    return SdifFOpenNamed(WriteFile(name, bytes).c_str(), eReadFile);
}

} // namespace sdiftest
