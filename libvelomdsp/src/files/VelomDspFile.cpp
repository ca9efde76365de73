/*
 * Models a file or folder as a normalised absolute path string and answers questions about it
 * through POSIX calls. parseAbsolutePath normalises for every constructor: it expands the home
 * folder from the environment or the user database, and resolves relative text through the working
 * directory and GetChildFile. GetChildFile builds Files itself, so it re-enters parseAbsolutePath
 * with absolute text. Queries call access and stat each time and cache nothing. Folder creation
 * walks up through GetParentDirectory and creates from the top down.
 */
#include "files/VelomDspFile.h"

#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"
#include "utils/VelomDspCriticalSection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velomdsp
{
const String File::SeparatorString("/");
const File File::NonExistent;

namespace
{
// The home folder of a user from the user database, or the empty text when there is none.
String lookUpUserHome(const String& user)
{
    if (user.IsEmpty())
        return String();
    // Starts from the size the system suggests, or 4096 bytes when it suggests none.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    for (;;)
    {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwnam_r(user.C_Str(), &entry, buffer.data(), buffer.size(), &found);
        // A too-small buffer is doubled up to 1 MiB; past that, the ERANGE falls through and
        // yields the empty text.
        if (error == ERANGE && buffer.size() < (1u << 20))
        {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr)
            return String();
        return String(found->pw_dir);
    }
}

// The text before the last "/" (or the empty text when there is none).
String withoutLastComponent(const String& text)
{
    const long slash = text.IndexOfLastOccurence('/', false);
    return slash < 0 ? String() : text.SubString(0, static_cast<unsigned long>(slash));
}

String joined(const String& base, const String& rest)
{
    // Adds a separator only when base lacks one: ("/a", "c") and ("/a/", "c") both give "/a/c".
    return base.EndsWith('/') ? base + rest : base + "/" + rest;
}
} // namespace

File::File() = default;

File::File(const String& text) : path(parseAbsolutePath(text)) {}

File::File(const char* text) : path(parseAbsolutePath(String(text))) {}

bool File::operator==(const File& other) const
{
    return path.Str() == other.path.Str();
}

String File::parseAbsolutePath(const String& original)
{
    if (original.IsEmpty())
        return String();
    String text(original);
    text.RemoveLeadingAndTrailingSpaces();
    text.Replace("\\ ", " ");

    if (text.StartsWith('~'))
    {
        if (text.Length() == 1 || text[1] == '/')
        {
            text = GetUserHomeDirectory().GetFullPathName() + text.SubString(1);
        }
        else
        {
            const long slash = text.IndexOfFirstOccurence("/", false);
            // Without a "/" after the name, user is empty and the lookup finds nothing. In that
            // case, and for an unknown user, the text keeps its leading "~".
            const String user = slash < 0 ? String() : text.SubString(1, static_cast<unsigned long>(slash));
            const String home = lookUpUserHome(user);
            if (!home.IsEmpty())
            {
                const String rest = text.SubString(static_cast<unsigned long>(slash) + 1);
                text = (home.EndsWith('/') ? home : home + "/") + rest;
            }
        }
    }
    else if (!text.StartsWith('/'))
    {
        const File workingDirectory = GetCurrentWorkingDirectory();
        // With no usable working directory, no absolute path can be formed, so the result is
        // empty.
        if (workingDirectory.path.IsEmpty())
            return String();
        return workingDirectory.GetChildFile(text).path;
    }

    // Trailing separators are removed but a lone "/" stays: "/tmp//" gives "/tmp".
    while (text.EndsWith('/') && text.Length() > 1)
        text.RemoveLastCharacters(1);
    return text;
}

String File::GetFileName() const
{
    const long slash = path.IndexOfLastOccurence('/', false);
    return slash < 0 ? path : path.SubString(static_cast<unsigned long>(slash) + 1);
}

String File::GetFileExtension() const
{
    const long dot = path.IndexOfLastOccurence('.', false);
    const long slash = path.IndexOfLastOccurence('/', false);
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
    // "/x/s.tar.gz" gives ".gz".
    if (dot < 0 || dot < slash)
        return String();
    return path.SubString(static_cast<unsigned long>(dot));
}

File File::GetParentDirectory() const
{
    const long slash = path.IndexOfLastOccurence('/', false);
    // A path with no slash (empty, or an unexpanded "~user") is its own parent, and
    // CreateDirectory uses that to stop.
    if (slash < 0)
        return *this;
    if (slash == 0)
        return File(SeparatorString);
    return File(path.SubString(0, static_cast<unsigned long>(slash)));
}

File File::GetChildFile(const String& child) const
{
    if (child.StartsWith('/') || child.StartsWith('~'))
        return File(child);
    if (child.StartsWith('.'))
    {
        String base = path;
        String rest = child;
        while (rest.StartsWith('.'))
        {
            if (rest.StartsWith("./"))
                rest.RemoveFirstCharacters(2);
            else if (rest.StartsWith("../") || rest == "..")
            {
                // Each ".." drops one component: "/a/b" with "../c" gives base "/a" and rest "c",
                // hence "/a/c".
                base = withoutLastComponent(base);
                // ".." alone is two characters and "../" is three. A lone ".." leaves rest empty,
                // and the constructor strips the trailing "/" that joined adds.
                rest.RemoveFirstCharacters(rest.Length() == 2 ? 2 : 3);
            }
            else
                break;
        }
        return File(joined(base, rest));
    }
    return File(joined(path, child));
}

bool File::HasFileExtension(const String& extensions) const
{
    String own = GetFileExtension();
    if (own.StartsWith('.'))
        own.RemoveFirstCharacters(1);
    own.MakeLowerCase();
    if (extensions.IsEmpty())
        return own.IsEmpty();
    // Example: "WAV .aif" gives the entries "wav" and "aif", so "/s/take.Wav" matches.
    const StringArray entries = StringArray::SplitString(extensions.C_Str(), String(" "));
    for (unsigned long i = 0; i < entries.Size(); ++i)
    {
        String entry = entries[i];
        if (entry.StartsWith('.'))
            entry.RemoveFirstCharacters(1);
        entry.MakeLowerCase();
        if (entry.Str() == own.Str())
            return true;
    }
    return false;
}

bool File::HasOneOfTheseExtensions(const StringArray& list) const
{
    for (unsigned long i = 0; i < list.Size(); ++i)
        if (HasFileExtension(list[i]))
            return true;
    return false;
}

bool File::ExistsAsFile() const
{
    if (path.IsEmpty() || access(path.C_Str(), F_OK) != 0)
        return false;
    struct stat status{};
    // Something that access reports but stat cannot describe counts as a file.
    if (stat(path.C_Str(), &status) != 0)
        return true;
    return !S_ISDIR(status.st_mode);
}

bool File::IsDirectory() const
{
    struct stat status{};
    return !path.IsEmpty() && stat(path.C_Str(), &status) == 0 && S_ISDIR(status.st_mode);
}

File File::GetCurrentWorkingDirectory()
{
    std::vector<char> buffer(1024);
    while (getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        // ERANGE doubles the buffer from 1024 bytes; any other error, or a size past 16 MiB, gives
        // the empty File.
        if (errno != ERANGE || buffer.size() >= (1u << 24))
            return File();
        buffer.resize(buffer.size() * 2);
    }
    // getcwd may report an unreachable folder as "(unreachable)/..."; only an absolute path counts.
    if (buffer[0] != '/')
        return File();
    return File(String(buffer.data()));
}

String File::GetCurrentWorkingDirectoryAsString()
{
    return GetCurrentWorkingDirectory().GetFullPathName();
}

File File::GetUserHomeDirectory()
{
    for (const char* name : {"HOME", "home"})
    {
        const char* value = std::getenv(name);
        // A value starting with "~" is skipped, because parsing it would expand "~" through this
        // same method again.
        if (value != nullptr && value[0] != '\0' && value[0] != '~')
            return File(String(value));
    }
    return GetCurrentWorkingDirectory();
}

bool File::DeleteFile() const
{
    if (path.IsEmpty() || access(path.C_Str(), F_OK) != 0)
        return true;
    // rmdir removes only empty folders, so a folder with contents returns false.
    if (IsDirectory())
        return rmdir(path.C_Str()) == 0;
    return std::remove(path.C_Str()) == 0;
}

bool File::CreateDirectory() const
{
    if (path.IsEmpty() || IsDirectory())
        return true;
    const File parent = GetParentDirectory();
    // Reached only for a path whose parent is itself, such as an unexpanded "~user"; without the
    // throw, the recursion would never end.
    if (parent == *this)
        throw Exception("Cannot create directory " + path, "VelomDspFile", 1744, true, false);
    // Missing ancestors are created first, outermost first, through the recursion.
    if (!parent.CreateDirectory())
        return false;
    String folder = path;
    while (folder.EndsWith('/') && folder.Length() > 1)
        folder.RemoveLastCharacters(1);
    // mkdir narrows 0777 by the process's creation mask.
    return mkdir(folder.C_Str(), 0777) == 0;
}

bool File::CreateDirectoryFor() const
{
    if (path.IsEmpty() || IsDirectory())
        return true;
    return GetParentDirectory().CreateDirectory();
}

bool File::OverwriteIfNeeded(bool overwrite) const
{
    if (ExistsAsFile())
    {
        if (!overwrite)
            throw Exception("File already exists : " + path, "VelomDspFile", 1854, true, false);
        if (access(path.C_Str(), F_OK) == 0 && !macMoveToTrash())
            throw Exception("Error deleting " + path, "VelomDspFile", 1847, true, false);
    }
    else if (IsDirectory())
        throw Exception(path + " is a folder", "VelomDspFile", 1865, true, false);
    return true;
}
} // namespace velomdsp
