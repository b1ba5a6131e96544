#pragma once

#include "adapters/files/LocalPaths.h"
#include "controller/interfaces/FileSystemObject.h"

namespace orivance {

// The file-system object on local folders, with drive letters mapped by LocalPaths.
class FileSystemObjectLinux : public FileSystemObject {
public:
    explicit FileSystemObjectLinux(const LocalPaths& paths) : m_paths(paths) {}

    bool FolderExists(const std::string& path) const override;
    bool FileExists(const std::string& path) const override;
    // The copy appears whole or not at all; without overwrite an existing file is never touched.
    void CopyFile(const std::string& source, const std::string& destination,
                  bool overwrite) override;

private:
    const LocalPaths& m_paths;
};

} // namespace orivance
