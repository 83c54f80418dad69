#include "loomwick/engine/detail/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "loomwick/engine/detail/unique_fd.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kTemporaryPrefix = ".loomwick-";
constexpr std::size_t kTemporaryDigits = 8;
constexpr std::string_view kDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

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
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryDigits; ++i) {
    name.push_back(kDigits[value % 62]);
    value /= 62;
  }
  return (folder / name).string();
}

// Creates a new hidden file in `folder`; returns its descriptor, or -1 with errno set.
int createTemporary(const std::filesystem::path& folder, std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    name = temporaryName(folder, attempt);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt >= 100) return fd;
  }
}

// Whether the file open at `fd` holds exactly the bytes of the regular file at `target`, which
// has no other name. Anything that cannot be read counts as a difference.
bool sameBytesAsTarget(int fd, const std::filesystem::path& target) {
  const UniqueFd otherFile(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!otherFile.valid()) return false;
  const int other = otherFile.get();
  struct stat mine {};
  struct stat theirs {};
  bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 && S_ISREG(theirs.st_mode) &&
              theirs.st_nlink == 1 && mine.st_size == theirs.st_size;
  std::array<char, 16384> ours{};
  std::array<char, 16384> theirsBytes{};
  for (off_t offset = 0; same && offset < mine.st_size;) {
    const ssize_t got = ::pread(fd, ours.data(), ours.size(), offset);
    same = got > 0 &&
           ::pread(other, theirsBytes.data(), static_cast<std::size_t>(got), offset) == got &&
           std::memcmp(ours.data(), theirsBytes.data(), static_cast<std::size_t>(got)) == 0;
    offset += got;
  }
  return same;
}

// Gives the unnamed file open at `fd` the name `to`, as linkat() does: by the descriptor where
// allowed, which spares the lookup of a /proc path, else through /proc.
int linkUnnamed(int fd, const char* to, WriteFallbacks& fallbacks) {
#if defined(AT_EMPTY_PATH)
  if (fallbacks.linksByDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    fallbacks.linksByDescriptor.store(false, std::memory_order_relaxed);
  }
#else
  (void)fallbacks;
#endif
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  return name.size() == kTemporaryPrefix.size() + kTemporaryDigits &&
         name.starts_with(kTemporaryPrefix) &&
         name.find_first_not_of(kDigits, kTemporaryPrefix.size()) == std::string_view::npos;
}

// The page is written to an unnamed file (O_TMPFILE) that is linked under its real name once
// complete: no temporary name to create, look up and rename away, and a run killed midway
// leaves nothing behind. Where the file system cannot do that, a hidden named file is written
// and renamed into place instead.
AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, Buffer buffer,
                                   WriteFallbacks* fallbacks)
    : m_fallbacks(fallbacks != nullptr ? fallbacks : &m_ownFallbacks),
      m_target(std::move(target)),
      m_buffer(std::move(buffer)) {
  const std::filesystem::path folder = m_target.parent_path();
#if defined(O_TMPFILE)
  if (m_fallbacks->unnamedFiles.load(std::memory_order_relaxed)) {
    m_fd.reset(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  }
#endif
  if (!m_fd.valid()) {
    std::string name;
    m_fd.reset(createTemporary(folder, name));
    if (!m_fd.valid()) fail("cannot create", errno);
    m_temporary = std::move(name);
  }
  // Not zero-filled: only the bytes written are ever read.
  if (!m_buffer) m_buffer.reset(new char[kBufferSize]);
  m_capacity = kBufferSize;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() noexcept {
  m_fd.reset();
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

void AtomicFileWriter::fail(const char* what, int error) {
  std::string reason = std::strerror(error);
  const std::string message = std::string(what) + " " + inQuotes(m_target) + ": " + reason;
  discard();
  throw WriteError(message, std::move(reason));
}

void AtomicFileWriter::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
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
  if (!m_fd.valid()) throw Error("cannot write " + inQuotes(m_target) + ": already closed");
  writeAll(std::string_view(m_buffer.get(), m_used));
  m_used = 0;
}

AtomicFileWriter::Buffer AtomicFileWriter::releaseBuffer() {
  flush();
  m_capacity = 0;
  return std::move(m_buffer);
}

// Closes the complete file; close() is where some file systems report a full device.
void AtomicFileWriter::finishWrite() {
  if (::close(m_fd.release()) != 0) fail("cannot write", errno);
}

void AtomicFileWriter::commit() {
  flush();
  const bool unnamed = m_temporary.empty();
  if (unnamed && !nameUnnamedFile()) {
    // The file there already holds these bytes: it is left as it is, as replacing it would
    // only cost freeing its blocks and writing the same ones again.
    discard();
    return;
  }
  if (::close(m_fd.release()) != 0) {
    const int error = errno;
    // Linked straight under the real name, where no file was: take the doubtful page away.
    if (unnamed && m_temporary.empty()) ::unlink(m_target.c_str());
    fail("cannot write", error);
  }
  if (m_temporary.empty()) return;
  if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) fail("cannot write", errno);
  m_temporary.clear();
}

bool AtomicFileWriter::commitNew() {
  flush();
  if (::fsync(m_fd.get()) != 0) fail("cannot write", errno);
#if defined(O_TMPFILE)
  if (m_temporary.empty()) {
    if (linkUnnamed(m_fd.get(), m_target.c_str(), *m_fallbacks) == 0) {
      finishWrite();
      return true;
    }
    if (errno == EEXIST) {
      discard();
      return false;
    }
    // No /proc or no links here: give the file a hidden name to link from.
    nameUnnamedFileByCopy();
    if (::fsync(m_fd.get()) != 0) fail("cannot write", errno);
  }
#endif
  finishWrite();
  // link() never replaces: a file that appeared meanwhile is kept.
  if (::link(m_temporary.c_str(), m_target.c_str()) != 0) {
    const int error = errno;
    if (error == EEXIST) {
      discard();
      return false;
    }
    fail("cannot write", error);
  }
  ::unlink(m_temporary.c_str());
  m_temporary.clear();
  return true;
}

// Gives the complete unnamed file its real name; when a file of that name exists, a hidden name
// instead, for commit() to rename over it. False, with nothing named, when the file there is a
// regular file of its own with the same bytes.
bool AtomicFileWriter::nameUnnamedFile() {
  if (linkUnnamed(m_fd.get(), m_target.c_str(), *m_fallbacks) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    if (sameBytesAsTarget(m_fd.get(), m_target)) return false;
    for (unsigned attempt = 0;; ++attempt) {
      std::string name = temporaryName(m_target.parent_path(), attempt);
      if (linkUnnamed(m_fd.get(), name.c_str(), *m_fallbacks) == 0) {
        m_temporary = std::move(name);
        return true;
      }
      if (errno != EEXIST || attempt >= 100) break;
    }
  }
  const int error = errno;
  if (error != ENOENT && error != EPERM && error != EOPNOTSUPP && error != EXDEV) {
    fail("cannot write", error);
  }
  nameUnnamedFileByCopy();
  return true;
}

// No /proc, or links refused: the unnamed file is copied into a named temporary file.
void AtomicFileWriter::nameUnnamedFileByCopy() {
  m_fallbacks->unnamedFiles.store(false, std::memory_order_relaxed);
  std::string name;
  const int copy = createTemporary(m_target.parent_path(), name);
  if (copy < 0) fail("cannot create", errno);
  const UniqueFd unnamed = std::move(m_fd);
  m_fd.reset(copy);
  m_temporary = std::move(name);
  char chunk[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(unnamed.get(), chunk, sizeof chunk, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) fail("cannot write", errno);
      return;
    }
    writeAll(std::string_view(chunk, static_cast<std::size_t>(got)));
    offset += got;
  }
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         ExistingFile existing) {
  AtomicFileWriter writer(target);
  writer.append(bytes);
  if (existing == ExistingFile::Keep) return writer.commitNew();
  writer.commit();
  return true;
}

}  // namespace loomwick::engine
