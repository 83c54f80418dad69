#include "site_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace loomwick::server {
namespace {

// Deep enough for any site a run writes; a deeper tree still gets a fingerprint of its top.
constexpr int kFingerprintDepth = 16;

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::File;
  if (S_ISDIR(info.st_mode)) return FileKind::Folder;
  return FileKind::Missing;
}

// A file checked by name first and by its descriptor after, so that a name swapped for a FIFO
// between the two still cannot block a worker (O_NONBLOCK) nor be read.
OpenedFile openChecked(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      kindOf(info) == FileKind::Missing) {
    return {};
  }
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                    (kindOf(info) == FileKind::Folder ? O_DIRECTORY : 0);
  Fd fd(::openat(folder, name, flags));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return {};
  OpenedFile opened;
  opened.kind = kindOf(info);
  opened.size = info.st_size;
  if (opened.kind != FileKind::Missing) opened.fd = std::move(fd);
  return opened;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  // FNV-1a over the value's bytes: order matters, which is what a listing needs.
  for (int k = 0; k < 8; ++k) {
    hash ^= (value >> (8 * k)) & 0xff;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t mixText(std::uint64_t hash, const std::string& text) {
  for (const char c : text) hash = mix(hash, static_cast<unsigned char>(c));
  return mix(hash, text.size());
}

std::uint64_t fingerprintInto(std::uint64_t hash, const std::filesystem::path& folder, int depth) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return mix(hash, 1);
  // Names in order, so that the listing order of the file system does not count.
  std::vector<fs::directory_entry> sorted;
  for (const fs::directory_entry& entry : entries) {
    if (entry.path().filename().string().starts_with('.')) continue;
    sorted.push_back(entry);
  }
  std::sort(sorted.begin(), sorted.end());
  for (const fs::directory_entry& entry : sorted) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    hash = mixText(hash, entry.path().filename().string());
    hash = mix(hash, static_cast<std::uint64_t>(info.st_mode));
    hash = mix(hash, static_cast<std::uint64_t>(info.st_ino));
    hash = mix(hash, static_cast<std::uint64_t>(info.st_size));
    hash = mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    hash = mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
    if (S_ISDIR(info.st_mode) && depth > 0) hash = fingerprintInto(hash, entry.path(), depth - 1);
  }
  return hash;
}

}  // namespace

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

OpenedFile openBeneath(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  OpenedFile current;
  current.fd = Fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!current.fd.valid()) return {};
  current.kind = FileKind::Folder;
  for (const std::string& name : names) {
    if (current.kind != FileKind::Folder) return {};
    current = openChecked(current.fd.get(), name.c_str());
    if (current.kind == FileKind::Missing) return {};
  }
  return current;
}

OpenedFile openInFolder(int folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  OpenedFile opened = openChecked(folder, name.c_str());
  if (opened.kind != FileKind::File) return {};
  return opened;
}

bool readWhole(int fd, off_t size, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  // A page shortened by a run while it was read is served as far as it went.
  bytes.resize(done);
  return done > 0 || size == 0;
}

std::uint64_t folderFingerprint(const std::filesystem::path& folder) {
  return fingerprintInto(0xcbf29ce484222325ULL, folder, kFingerprintDepth);
}

}  // namespace loomwick::server
