#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files and folders for tests that are not Qt tests: a throw-away folder, and whole-file reading
// and writing in bytes.
namespace loomwick::testing {

// A fresh folder of its own under the system's temporary folder, removed with everything in it,
// even where a test took away its permissions.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return m_path / name;
  }

 private:
  std::filesystem::path m_path;
};

// Creates the parent folders as needed and replaces any file there. Throws std::runtime_error
// naming the file when it cannot be written whole.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes; throws std::runtime_error naming the file when it cannot be read.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

}  // namespace loomwick::testing
