#include "loomwick/engine/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "loomwick/engine/error.h"

namespace loomwick::engine {

namespace {

// A hidden name that no page file name can take ("lw..." never starts with a dot). mkstemp would
// create the file as 0600 and need an fchmod per page; creating it ourselves with O_EXCL lets the
// umask give it the mode a plain create would have.
std::string temporaryName(const std::filesystem::path& folder, unsigned attempt) {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid());
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t value = seed + 0x9E3779B97F4A7C15u * (counter.fetch_add(1) + 1) + attempt;
  value ^= value >> 31;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = ".loomwick-";
  for (int i = 0; i < 8; ++i) {
    name.push_back(kDigits[value % 62]);
    value /= 62;
  }
  return (folder / name).string();
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, Buffer buffer)
    : m_target(std::move(target)), m_buffer(std::move(buffer)) {
  const std::filesystem::path folder = m_target.parent_path();
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = temporaryName(folder, attempt);
    m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_temporary = std::move(name);
      break;
    }
    if (errno != EEXIST || attempt >= 100) fail("cannot create", errno);
  }
  // Not zero-filled: only the bytes written are ever read.
  if (!m_buffer) m_buffer.reset(new char[kBufferSize]);
  m_capacity = kBufferSize;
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

void AtomicFileWriter::appendPastBuffer(std::string_view bytes) {
  flush();
  if (bytes.size() >= m_capacity) {
    writeAll(bytes);
  } else {
    copyIn(bytes);
  }
}

void AtomicFileWriter::flush() {
  if (m_fd < 0) throw Error("cannot write '" + m_target.string() + "': already closed");
  writeAll(std::string_view(m_buffer.get(), m_used));
  m_used = 0;
}

AtomicFileWriter::Buffer AtomicFileWriter::releaseBuffer() {
  flush();
  m_capacity = 0;
  return std::move(m_buffer);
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
