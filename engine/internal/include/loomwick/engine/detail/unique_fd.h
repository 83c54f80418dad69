#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

// Descriptors and folder listings owned by one object and closed when it goes, whichever way it
// goes: a throw between open and close must not leak one in a long-lived desktop or --watch
// process.
namespace loomwick::engine {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const noexcept { return m_fd; }
  [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
  // The descriptor, no longer owned: for a close whose result matters.
  [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
  // Closes the descriptor held, keeping errno as it was: callers report the error of the call
  // that failed, not of the clean-up.
  void reset(int fd = -1) noexcept {
    if (m_fd >= 0) {
      const int error = errno;
      ::close(m_fd);
      errno = error;
    }
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

// A folder open for listing (readdir), closed with its owner.
class DirectoryStream {
 public:
  // Lists the folder open as `folder`, taking it over; not valid() when it cannot be listed, with
  // errno saying why.
  explicit DirectoryStream(UniqueFd folder) noexcept
      : m_stream(folder.valid() ? ::fdopendir(folder.get()) : nullptr) {
    if (m_stream != nullptr) (void)folder.release();
  }
  explicit DirectoryStream(const char* path) noexcept : m_stream(::opendir(path)) {}
  ~DirectoryStream() {
    if (m_stream != nullptr) ::closedir(m_stream);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  [[nodiscard]] bool valid() const noexcept { return m_stream != nullptr; }
  [[nodiscard]] DIR* get() const noexcept { return m_stream; }
  [[nodiscard]] int fd() const noexcept { return ::dirfd(m_stream); }

 private:
  DIR* m_stream;
};

}  // namespace loomwick::engine
