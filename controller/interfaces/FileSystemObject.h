#pragma once

#include <string>

namespace orivance {

// Folder and file tests and copies on Windows-style paths ("C:\Folder\File"), letter case ignored.
class FileSystemObject {
public:
    virtual ~FileSystemObject() = default;

    // True only when the folder exists.
    virtual bool FolderExists(const std::string& path) const = 0;

    // True only when the file exists.
    virtual bool FileExists(const std::string& path) const = 0;

    // Copies one file; throws when it cannot, and when the destination exists and overwrite is
    // false.
    virtual void CopyFile(const std::string& source, const std::string& destination,
                          bool overwrite) = 0;
};

} // namespace orivance
