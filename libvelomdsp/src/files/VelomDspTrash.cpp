// Moving an item into the user's Trash as the freedesktop.org Trash specification lays it out:
// the item goes to <trash>/files/<name> and <trash>/info/<name>.trashinfo records where it was.

#include "files/VelomDspFile.h"

#include "utils/VelomDspCriticalSection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velomdsp
{
namespace
{
// XDG_DATA_HOME is used only when it holds an absolute path; otherwise the trash sits under the
// home folder, and an empty result, with no home known, makes the move fail.
String trashFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return File(String(dataHome)).GetChildFile("Trash").GetFullPathName();
    const String home = File::GetUserHomeDirectory().GetFullPathName();
    if (home.IsEmpty())
        return String();
    return File(home).GetChildFile(".local/share/Trash").GetFullPathName();
}

// Creates the folder with mode 0700 only when missing; an EEXIST from a concurrent creation counts
// as success only if a folder now stands there.
bool makePrivateFolder(const String& folder)
{
    if (File(folder).IsDirectory())
        return true;
    return mkdir(folder.C_Str(), 0700) == 0 || (errno == EEXIST && File(folder).IsDirectory());
}

// Every byte except the unreserved characters and "/" as %XX.
std::string percentEncoded(const String& path)
{
    // Each other byte becomes % and the hex digits of its high and low nibble, so a space becomes
    // %20.
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned long i = 0; i < path.Length(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved)
            encoded += static_cast<char>(c);
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

// Repeats over partial writes and signal interruptions; any other error or a zero-byte write gives
// false, possibly after part of the data was written.
bool writeAll(int fd, const char* bytes, size_t count)
{
    while (count > 0)
    {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Copies a regular file with its permission bits to a new path; nothing is left on failure.
bool copyRegularFile(const String& from, const String& to, mode_t mode)
{
    const int source = open(from.C_Str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    // O_EXCL means an existing target is never overwritten; the target starts at 0600 and receives
    // the source's permission bits only after the copy.
    const int target = open(to.C_Str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0)
    {
        close(source);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = read(source, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        // Zero is the normal end; a read error has already cleared ok and leaves the loop here
        // too.
        if (got <= 0)
            break;
        if (!writeAll(target, buffer, static_cast<size_t>(got)))
        {
            ok = false;
            break;
        }
    }
    // fchmod and close run even after a failed copy, and either failing makes the result false,
    // after which the partial target is unlinked.
    ok = fchmod(target, mode & 07777) == 0 && ok;
    ok = close(target) == 0 && ok;
    close(source);
    if (!ok)
        unlink(to.C_Str());
    return ok;
}
} // namespace

bool File::macMoveToTrash() const
{
    // A missing or empty path counts as already gone and returns true; access follows links, so a
    // dangling link counts as gone too.
    if (path.IsEmpty() || access(path.C_Str(), F_OK) != 0)
        return true;
    [[maybe_unused]] ScopedAutoReleasePool pool;

    const String name = GetFileName();
    const String trash = trashFolder();
    if (name.IsEmpty() || trash.IsEmpty())
        return false;
    const File trashFile(trash);
    // A missing trash folder needs its parent created first, then makePrivateFolder creates the
    // trash itself with mode 0700.
    if (!trashFile.IsDirectory() && (!trashFile.GetParentDirectory().CreateDirectory() || !makePrivateFolder(trash)))
        return false;
    const String filesFolder = trash + "/files";
    const String infoFolder = trash + "/info";
    if (!makePrivateFolder(filesFolder) || !makePrivateFolder(infoFolder))
        return false;

    // Reserve a name: the .trashinfo file is created exclusively, and the name must also be
    // free in files/ so that nothing there is replaced.
    String chosen;
    String infoPath;
    int info = -1;
    // Tries name, then name.2, name.3 and onward up to attempt 99999, stopping as soon as a
    // .trashinfo is held.
    for (unsigned int attempt = 1; attempt < 100000 && info < 0; ++attempt)
    {
        chosen = attempt == 1 ? name : name + "." + String(attempt);
        infoPath = infoFolder + "/" + chosen + ".trashinfo";
        info = open(infoPath.C_Str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (info < 0)
        {
            // Any error other than a taken name, such as a permission failure, ends the move at
            // once.
            if (errno != EEXIST)
                return false;
            continue;
        }
        struct stat existing{};
        // lstat also counts a dangling link in files/ as taken; the reserved info file is then
        // removed and the next suffix tried.
        if (lstat((filesFolder + "/" + chosen).C_Str(), &existing) == 0)
        {
            close(info);
            unlink(infoPath.C_Str());
            info = -1;
        }
    }
    if (info < 0)
        return false;

    char date[32] = {};
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    // Path records the full path percent-encoded, so /tmp/a b.wav is written as /tmp/a%20b.wav.
    const std::string text =
        "[Trash Info]\nPath=" + percentEncoded(path) + "\nDeletionDate=" + std::string(date) + "\n";
    bool ok = writeAll(info, text.data(), text.size());
    ok = close(info) == 0 && ok;

    // The item moves only after its .trashinfo has been fully written and closed.
    const String target = filesFolder + "/" + chosen;
    if (ok && rename(path.C_Str(), target.C_Str()) != 0)
    {
        ok = false;
        struct stat status{};
        // rename fails with EXDEV when the trash is on another file system; only a regular file is
        // then copied and the original unlinked, while folders, links and other kinds fail.
        if (errno == EXDEV && lstat(path.C_Str(), &status) == 0 && S_ISREG(status.st_mode) &&
            copyRegularFile(path, target, status.st_mode))
        {
            ok = unlink(path.C_Str()) == 0;
            // If the original cannot be removed, the copy is deleted so the item does not end up
            // in both places.
            if (!ok)
                unlink(target.C_Str());
        }
    }
    // On any failure the reserved .trashinfo is removed; on success it stays beside the moved
    // item.
    if (!ok)
        unlink(infoPath.C_Str());
    return ok;
}
} // namespace velomdsp
