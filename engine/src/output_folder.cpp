/*
 * Works on one output folder through a descriptor held open, so openat and fstatat reach the
 * folder that was opened even if its path later names another. A run first takes an exclusive
 * flock on it, polling so that a stop can end the wait, and /proc/locks can name the process that
 * holds it instead. holdsLines tells whether a file already holds exactly the lines a writer would
 * produce: size and nanosecond modification time are checked first, then FileComparison reads the
 * file as the writer's lines arrive. removeLeftovers deletes regular files with temporary names.
 */
#include "loomwick/engine/detail/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "loomwick/engine/detail/file_writer.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

// How often a waiting run looks again at the lock and at its stop token.
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// Makes the path absolute and resolves the parts that exist; role only names the folder in the
// error.
fs::path resolved(const fs::path& path, const char* role) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) {
    throw Error("cannot resolve " + std::string(role) + " folder " + inQuotes(path) + ": " +
                error.message());
  }
  // "a/b/" and "a/b" name the same folder.
  if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
    // E.g. "/out/" resolves with an empty filename and becomes "/out", while "/" stays as it is.
    result = result.parent_path();
  }
  return result;
}

// Compares the lines given with the bytes of an open file as they come.
class FileComparison final : public LineSink {
 public:
  // The descriptor is borrowed, and reading starts at its current offset, one 64 KiB block at a
  // time.
  explicit FileComparison(int fd) : m_fd(fd), m_buffer(std::make_unique<char[]>(kBlockSize)) {}

  void append(std::string_view bytes) override {
    while (!bytes.empty() && !m_differs) {
      if (m_at == m_have && !refill()) {
        m_differs = true;  // the file is shorter
        return;
      }
      // E.g. 100 bytes given with 30 left in the block: 30 are compared, then the loop refills for
      // the other 70.
      const std::size_t n = std::min(bytes.size(), m_have - m_at);
      if (std::memcmp(bytes.data(), m_buffer.get() + m_at, n) != 0) m_differs = true;
      m_at += n;
      bytes.remove_prefix(n);
    }
  }
  // Line ends are compared as bytes too, so a file with other line endings differs.
  void endLine() override { append(m_lineEnd); }

  // Whether the lines given were the whole file.
  [[nodiscard]] bool same() { return !m_differs && m_at == m_have && !refill() && !m_failed; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Retries reads cut short by a signal; end of file and a read error both empty the buffer and
  // return false, and an error also sets m_failed so that same() fails.
  bool refill() {
    for (;;) {
      const ssize_t got = ::read(m_fd, m_buffer.get(), kBlockSize);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) m_failed = true;
      m_at = 0;
      m_have = got > 0 ? static_cast<std::size_t>(got) : 0;
      return got > 0;
    }
  }

  int m_fd;
  std::unique_ptr<char[]> m_buffer;
  // Bytes valid in the buffer, and how many of them have been matched.
  std::size_t m_have = 0;
  std::size_t m_at = 0;
  bool m_differs = false;
  bool m_failed = false;
};

}  // namespace

// Throws when either path cannot be resolved.
bool resolvesToSameFolder(const fs::path& output, const fs::path& input) {
  return resolved(output, "output") == resolved(input, "input");
}

OutputFolder::OutputFolder(const fs::path& path, std::string shown) : m_shown(std::move(shown)) {
  // O_DIRECTORY makes a path that is not a folder fail here, with errno giving the cause.
  m_folder.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_folder.valid()) {
    throw Error("cannot open output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
  }
}

// The same device and inode means input reaches the held folder by whatever path; any failed stat
// gives false.
bool OutputFolder::isFolder(const fs::path& input) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(m_folder.get(), &mine) == 0 && ::stat(input.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// Polled rather than blocking, so that a waiting run can still be stopped.
bool OutputFolder::lock(std::stop_token stop, const std::function<void()>& onWait,
                        const std::function<void()>& onLongWait,
                        std::chrono::milliseconds longWait) {
  // onWait runs once at the first refusal, onLongWait once after longWait; stop is checked only
  // after a refused attempt, so a free lock is taken even when a stop was requested.
  const auto since = std::chrono::steady_clock::now();
  for (bool told = false, toldAgain = false;; std::this_thread::sleep_for(kLockPoll)) {
    if (::flock(m_folder.get(), LOCK_EX | LOCK_NB) == 0) return true;
    // continue still runs the loop's sleep, so an interrupted attempt is retried a poll later.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      throw Error("cannot lock output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
    }
    if (!told && onWait) onWait();
    told = true;
    if (!toldAgain && onLongWait && std::chrono::steady_clock::now() - since >= longWait) {
      onLongWait();
      toldAgain = true;
    }
    if (stop.stop_requested()) return false;
  }
}

std::optional<std::string> OutputFolder::lockHolder() const {
  struct stat mine {};
  if (::fstat(m_folder.get(), &mine) != 0) return std::nullopt;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line has "->"
  // after its number, and a lock taken through a descriptor another process passed on has no
  // process of its own (-1).
  std::ifstream locks("/proc/locks");
  char device[64];
  // Major and minor in hex, inode in decimal, e.g. 08:01:1234 for device 8:1 and inode 1234.
  std::snprintf(device,
                sizeof device,
                "%02x:%02x:%llu",
                major(mine.st_dev),
                minor(mine.st_dev),
                static_cast<unsigned long long>(mine.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long long pid = 0;
    // Waiters' lines and every kind but FLOCK are skipped.
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file) || file != device || pid <= 0) continue;
    // If the process has gone, comm stays empty and only its number is named.
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    return "process " + std::to_string(pid) + (comm.empty() ? "" : " (" + comm + ")");
  }
  return std::nullopt;
}

bool OutputFolder::holdsLines(const std::string& name, std::uint64_t size, std::int64_t modifiedNs,
                              const std::function<void(LineSink&)>& write) const {
  const UniqueFd file(
      ::openat(m_folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return false;
  struct stat status {};
  bool same =
      ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) == size &&
      std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec == modifiedNs;
  if (same) {
    FileComparison comparison(fd);
    write(comparison);
    same = comparison.same();
  }
  return same;
}

void OutputFolder::removeLeftovers() {
  // The stream is given a duplicate; because it shares its offset with the folder's descriptor,
  // the listing is rewound before reading.
  const DirectoryStream listing(UniqueFd(::dup(m_folder.get())));
  if (!listing.valid()) {
    throw Error("cannot list output folder " + inQuotes(m_shown) + ": " + std::strerror(errno));
  }
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!isTemporaryName(entry->d_name)) continue;
    struct stat status {};
    // Only regular files are removed; links and folders with such names stay, and a failed unlink
    // is ignored.
    if (::fstatat(m_folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      ::unlinkat(m_folder.get(), entry->d_name, 0);
    }
  }
}

}  // namespace loomwick::engine
