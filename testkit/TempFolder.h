/*
 * Gives a test its own uniquely named folder under the system's temporary path and deletes the
 * whole tree when the object goes out of scope. File names are relative to that folder.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace orivance {

// A fresh folder for one test, removed with it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiosk-test-XXXXXX");
        // mkdtemp fills in the six X's in place, which is why the pattern is a writable string.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes a file below the folder, creating its folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const {
        const auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::string read(const std::string& relative) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(m_path / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path m_path;
};

} // namespace orivance
