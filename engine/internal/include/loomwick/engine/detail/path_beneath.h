#pragma once

#include <climits>
#include <string_view>

#include "loomwick/engine/detail/unique_fd.h"

namespace loomwick::engine {

// Whether `path` is a name a run may give a file it writes beneath its output folder: relative,
// of parts separated by "/", each a plain file name (not empty, ".", ".." or holding a NUL), and
// no longer than the system takes a path to be.
[[nodiscard]] bool isPathBeneath(std::string_view path);

// The folder that holds the file `path` beneath the folder open as `rootFd`, reached without
// following a link at any step, and the file's own name in it. Looking at the file and removing
// it through this folder can then reach nothing outside `rootFd`, even when a folder on the way
// is a link or is swapped for one. A name without "/" is looked at in `rootFd` itself, at no cost.
class PathBeneath {
 public:
  // How the folder is reached: by openat2(), confined by the kernel, or part by part, each part
  // opened without following a link (what openat2() falls back to where the kernel lacks it).
  enum class Walk { Openat2, PartByPart };

  PathBeneath(int rootFd, std::string_view path, Walk walk = Walk::Openat2);
  PathBeneath(const PathBeneath&) = delete;
  PathBeneath& operator=(const PathBeneath&) = delete;

  // The folder, open; -1 when `path` is not one isPathBeneath takes (error() is EINVAL) or its
  // folder could not be reached (error() says why: ELOOP for a link on the way).
  [[nodiscard]] int folderFd() const { return m_folderFd; }
  [[nodiscard]] int error() const { return m_error; }
  // The file's own name, ended by a NUL.
  [[nodiscard]] const char* name() const { return m_name; }

 private:
  int m_folderFd = -1;
  UniqueFd m_ownedFolder;  // the folder opened beneath the root, when the path has one
  int m_error = 0;
  char m_name[NAME_MAX + 1] = {};
};

}  // namespace loomwick::engine
