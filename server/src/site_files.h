#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Reading the served folder without ever leaving it.
namespace loomwick::server {

// Owns one file descriptor; closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

enum class FileKind { Missing, File, Folder };

struct OpenedFile {
  FileKind kind = FileKind::Missing;
  Fd fd;
  off_t size = 0;
};

// Opens folder/names[0]/names[1]/... one name at a time, following no symbolic link at any
// step, so a link placed in the folder (to /etc, say) is never a way out. Only folders and
// regular files count; a FIFO or a device is Missing, and is never read (it is not even opened
// in a way that could block). The names come from parseSitePath: no "..", no "/".
[[nodiscard]] OpenedFile openBeneath(const std::filesystem::path& folder,
                                     const std::vector<std::string>& names);

// Opens one regular file by name inside an opened folder, on the same terms.
[[nodiscard]] OpenedFile openInFolder(int folder, const std::string& name);

// Reads the whole of a file of `size` bytes; false when it cannot.
[[nodiscard]] bool readWhole(int fd, off_t size, std::string& bytes);

// A summary of every visible name in the folder and beneath it, with its size, time and
// identity: a run that rewrote, added or removed a page changes it; a run that left every page
// as it was does not.
[[nodiscard]] std::uint64_t folderFingerprint(const std::filesystem::path& folder);

}  // namespace loomwick::server
