#pragma once

#include "text/VelomDspString.h"

namespace velomdsp
{
class StringArray;

// A file or folder named by a normalised absolute path: white space trimmed, "~" and "~user/"
// expanded, relative paths resolved against the working directory, trailing "/" removed.
// Repeated separators and "." or ".." inside an absolute path stay as written.
class File
{
public:
    File();
    File(const String& path);
    File(const char* path);

    static String parseAbsolutePath(const String& text);

    bool operator==(const File& other) const;
    bool operator!=(const File& other) const { return !(*this == other); }
    const String& GetFullPathName() const { return path; }

    String GetFileName() const;
    // From the last "." after the last "/", dot included; empty otherwise.
    String GetFileExtension() const;
    File GetParentDirectory() const;
    File GetChildFile(const String& child) const;
    // extensions: blank-separated, each with or without its dot, compared in lower case;
    // an empty list (or an empty entry) matches a path without extension.
    bool HasFileExtension(const String& extensions) const;
    bool HasOneOfTheseExtensions(const StringArray& list) const;

    bool ExistsAsFile() const;
    bool IsDirectory() const;

    static File GetCurrentWorkingDirectory();
    static String GetCurrentWorkingDirectoryAsString();
    static File GetUserHomeDirectory();

    bool DeleteFile() const;
    // Moves the item into the user's freedesktop.org Trash; true when the path is empty or
    // names nothing.
    bool macMoveToTrash() const;
    bool CreateDirectory() const;
    bool CreateDirectoryFor() const;
    // An existing file is refused ("File already exists : ") or moved to the Trash; a folder
    // is always refused (" is a folder"). True whenever it returns.
    bool OverwriteIfNeeded(bool overwrite) const;

    static const String SeparatorString;
    static const File NonExistent;

private:
    String path;
};
} // namespace velomdsp
