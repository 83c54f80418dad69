#include "loomwick/engine/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "loomwick/engine/error.h"
#include "loomwick/engine/file_writer.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

// How often a waiting run looks again at the lock and at its stop token.
constexpr auto kLockPoll = std::chrono::milliseconds(50);

fs::path resolved(const fs::path& path, const char* role) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) {
    throw Error("cannot resolve " + std::string(role) + " folder " + inQuotes(path) + ": " +
                error.message());
  }
  // "a/b/" and "a/b" name the same folder.
  if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
    result = result.parent_path();
  }
  return result;
}

}  // namespace

bool resolvesToSameFolder(const fs::path& output, const fs::path& input) {
  return resolved(output, "output") == resolved(input, "input");
}

OutputFolder::OutputFolder(const fs::path& path, std::string shown) : m_shown(std::move(shown)) {
  m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) {
    throw Error("cannot open output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
  }
}

OutputFolder::~OutputFolder() {
  if (m_fd >= 0) ::close(m_fd);  // also releases the lock
}

bool OutputFolder::isFolder(const fs::path& input) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(m_fd, &mine) == 0 && ::stat(input.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// Polled rather than blocking, so that a waiting run can still be stopped.
bool OutputFolder::lock(std::stop_token stop, const std::function<void()>& onWait) {
  for (bool told = false;; std::this_thread::sleep_for(kLockPoll)) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      throw Error("cannot lock output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
    }
    if (!told && onWait) onWait();
    told = true;
    if (stop.stop_requested()) return false;
  }
}

void OutputFolder::removeLeftovers() {
  const int listing = ::dup(m_fd);
  DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    if (listing >= 0) ::close(listing);
    throw Error("cannot list output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
  }
  ::rewinddir(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (!isTemporaryName(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(m_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      ::unlinkat(m_fd, entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

}  // namespace loomwick::engine
