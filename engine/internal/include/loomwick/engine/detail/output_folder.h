#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/unique_fd.h"

namespace loomwick::engine {

// Whether `output`, as it will be once created, is the folder `input`: the existing part of
// `output` is resolved (links followed) and the rest normalised, so that no spelling ("..",
// links, a trailing "/.") hides the input folder. Throws loomwick::Error when a part of either
// path cannot be looked at.
[[nodiscard]] bool resolvesToSameFolder(const std::filesystem::path& output,
                                        const std::filesystem::path& input);

// The output folder of a run, held open from before the first write to the end of the run.
// While it is locked no other run writes there, so hidden temporary files in it are leftovers of
// runs that were killed. Every failure throws loomwick::Error naming the folder.
class OutputFolder {
 public:
  // Opens the existing folder `path`; `shown` is how messages name it.
  OutputFolder(const std::filesystem::path& path, std::string shown);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Whether the open folder is the folder at `input` (same device and inode).
  [[nodiscard]] bool isFolder(const std::filesystem::path& input) const;

  // Takes the exclusive lock, which lasts until destruction. When another run holds it, calls
  // `onWait` once and waits, and once more `onLongWait` when the wait has lasted `longWait`;
  // false when `stop` fires first.
  [[nodiscard]] bool lock(std::stop_token stop, const std::function<void()>& onWait,
                          const std::function<void()>& onLongWait = {},
                          std::chrono::milliseconds longWait = std::chrono::seconds(10));

  // Who holds a lock on the folder, as "process 4711 (loomwick-cli)", from /proc/locks; nullopt
  // where that cannot be read or names no process.
  [[nodiscard]] std::optional<std::string> lockHolder() const;

  // Removes the hidden temporary files that killed runs left; call with the lock held.
  void removeLeftovers();

  // The open folder, for looking at files in it by name.
  [[nodiscard]] int fd() const { return m_folder.get(); }

  // Whether the file `name` of the folder is a regular file (not a link) of `size` bytes last
  // modified at `modifiedNs`, and holds exactly the lines `write` gives, CR LF after each. The
  // file is read as the lines come, a block at a time; false when it cannot be read.
  [[nodiscard]] bool holdsLines(const std::string& name, std::uint64_t size,
                                std::int64_t modifiedNs,
                                const std::function<void(LineSink&)>& write) const;

 private:
  std::string m_shown;
  UniqueFd m_folder;  // its lock goes with it
};

}  // namespace loomwick::engine
