/*
 * Gives tests a folder of their own that is made by mkdtemp and removed without throwing, and
 * reads and writes whole files in binary mode. Only the constructor and the two file functions
 * throw, each naming the path; the destructor reports nothing.
 */
#include "loomwick/testing/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace loomwick::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "loomwick-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, so on success pattern holds
  // the created folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // Every call in the destructor takes an error_code, so cleanup never throws; owner rights are
  // put back on each folder first so that remove_all can enter and empty it.
  for (auto it = fs::recursive_directory_iterator(m_path, ignored);
       it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Links are skipped so that no permissions change on whatever a link points to outside the
    // folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The iterator lists only what lies inside, so the top folder's own rights are restored
  // separately.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_path, ignored);
}

void writeFile(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after close, which flushes, so a failure seen only at flush also throws.
  out.close();
  if (!out) throw std::runtime_error("cannot write test file " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path.string());
  // istreambuf_iterator takes every byte as it is, whitespace and line ends included.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace loomwick::testing
