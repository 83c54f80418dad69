#include "loomwick/engine/detail/path_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace loomwick::engine {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool isPart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.size() <= NAME_MAX;
}

// -1 with errno ENOSYS where the kernel (or a container's system call filter) lacks openat2().
int openWithOpenat2(int rootFd, const std::string& folder) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename or mount elsewhere raced the walk, which the kernel will not vouch for.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd, folder.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // Filters in some container runtimes answer an unknown call with EPERM, and a kernel without
    // one of the resolve flags with EINVAL or E2BIG: the walk part by part is as safe.
    if (errno == EPERM || errno == EINVAL || errno == E2BIG) errno = ENOSYS;
    return -1;
  }
  return -1;
#else
  (void)rootFd;
  (void)folder;
  errno = ENOSYS;
  return -1;
#endif
}

// Each part opened in the one before it, never through a link: the parts hold no "..", so the
// walk stays beneath `rootFd`.
int openPartByPart(int rootFd, std::string_view folder) {
  UniqueFd opened;  // the last part opened; none while the walk stands at the root
  while (!folder.empty()) {
    const int at = opened.valid() ? opened.get() : rootFd;
    const std::size_t slash = folder.find('/');
    const std::string part(folder.substr(0, slash));
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
    UniqueFd next(::openat(at, part.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next.valid()) {
      int error = errno;
      // A link opened so is refused as no folder; say that it was a link, as openat2() does.
      struct stat status {};
      if (error == ENOTDIR && ::fstatat(at, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        error = ELOOP;
      }
      errno = error;
      return -1;
    }
    opened = std::move(next);
  }
  return opened.valid() ? opened.release() : rootFd;
}

}  // namespace

bool isPathBeneath(std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (;;) {
    const std::size_t slash = path.find('/');
    if (!isPart(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

PathBeneath::PathBeneath(int rootFd, std::string_view path, Walk walk) {
  if (!isPathBeneath(path)) {
    m_error = EINVAL;
    return;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::memcpy(m_name, name.data(), name.size());
  m_name[name.size()] = '\0';
  if (slash == std::string_view::npos) {
    m_folderFd = rootFd;
    return;
  }
  const std::string_view folder = path.substr(0, slash);
  int fd = -1;
  if (walk == Walk::Openat2) fd = openWithOpenat2(rootFd, std::string(folder));
  if (walk == Walk::PartByPart || (fd < 0 && errno == ENOSYS)) fd = openPartByPart(rootFd, folder);
  if (fd < 0) {
    m_error = errno;
    return;
  }
  if (fd != rootFd) m_ownedFolder.reset(fd);
  m_folderFd = fd;
}

}  // namespace loomwick::engine
