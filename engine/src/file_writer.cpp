#include "loomwick/engine/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "loomwick/engine/error.h"

namespace loomwick::engine {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// Temporary files carry the file mode a plain create would have given, not mkstemp's 0600.
mode_t createMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : m_target(std::move(target)) {
  createMode();
  // A hidden name that no page file name can take ("lw..." never starts with a dot).
  std::string pattern = (m_target.parent_path() / ".loomwick-XXXXXX").string();
  m_fd = ::mkstemp(pattern.data());
  if (m_fd < 0) fail("cannot create", errno);
  m_temporary = pattern;
  if (::fchmod(m_fd, createMode()) != 0) fail("cannot create", errno);
  m_buffer.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() noexcept {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

void AtomicFileWriter::fail(const char* what, int error) {
  const std::string message =
      std::string(what) + " '" + m_target.string() + "': " + std::strerror(error);
  discard();
  throw Error(message);
}

void AtomicFileWriter::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void AtomicFileWriter::flush() {
  if (m_fd < 0) throw Error("cannot write '" + m_target.string() + "': already closed");
  writeAll(m_buffer);
  m_buffer.clear();
}

void AtomicFileWriter::commit() {
  flush();
  // close() is where some file systems report a full device.
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) fail("cannot write", errno);
  if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) fail("cannot write", errno);
  m_temporary.clear();
}

}  // namespace loomwick::engine
