#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command_line.h"
#include "loomwick/engine/exit_codes.h"

// --watch: run, then run again after the input folder or the rules file changed.
namespace loomwick::cli {

using engine::ExitCode;

// Long enough for an editor's save (write, rename, chmod) or a copy of several files to arrive
// as one change.
inline constexpr std::chrono::milliseconds kSettleTime{200};

// Waits, through inotify, for a change to a direct file of the input folder or to the rules
// file. The rules file's folder is watched rather than the file, so that a file replaced by a
// rename is still seen; for a rules file that is a link, the folder of the file it leads to as
// well. Subfolders (an output folder inside the input folder among them), hidden files (which a
// run does not read: its own temporary files, an editor's swap files) and the rules file's SQLite
// companions (-wal, -shm, -journal; but for the growing of its -wal, which is a change of the
// rules) do not count. With followSubfolders, the
// files of every subfolder count too, as the run reads them: hidden folders, links to folders and
// the output folder are left out, and folders made or moved in later are followed.
class FolderWatch {
 public:
  enum class Wait {
    Changed,     // something changed, and nothing more for the settle time
    Stopped,     // the stop token fired
    FolderGone,  // a watched folder was removed or renamed; goneFolder() names it
  };

  // Throws loomwick::Error naming the folder that cannot be watched. `say` tells the user, once,
  // that the system's limit of watches left some subfolders unwatched.
  FolderWatch(const std::filesystem::path& inputFolder, const std::filesystem::path& rulesFile,
              std::filesystem::path outputFolder = {},
              std::function<void(std::string_view)> say = {});
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Returns once a change has settled (no further change for `settle`), or on a stop.
  [[nodiscard]] Wait waitForChange(std::stop_token stop,
                                   std::chrono::milliseconds settle = kSettleTime);
  [[nodiscard]] const std::filesystem::path& goneFolder() const { return m_goneFolder; }

  // Watches the input folder's subfolders too (or again only the folder itself), as the rules of
  // the latest run read them.
  void followSubfolders(bool follow);

 private:
  enum class Seen { Nothing, Change, Gone };
  // A rules file by the watch of its folder: the one given, and where it leads when a link.
  struct RulesFile {
    int watch;
    std::string name;
    std::filesystem::path folder;
  };
  Seen readEvents();
  [[nodiscard]] Seen rulesEvent(int watch, std::uint32_t mask, std::string_view name) const;
  [[nodiscard]] bool isCompanionIn(int watch, std::string_view name) const;
  bool waitReadable(std::chrono::milliseconds timeout);  // false on a stop or a timeout
  [[nodiscard]] bool isRulesWatch(int watch) const;
  // Watches `folder` (relative to the input folder) and the folders below it; true when any of
  // them holds something the run may read.
  bool watchTree(const std::filesystem::path& folder, unsigned depth);
  void unwatchTree(const std::filesystem::path& folder);
  Seen subfolderEvent(int watch, std::uint32_t mask, std::string_view name);

  struct Subfolder {
    std::filesystem::path path;  // relative to the input folder; empty for the folder itself
    unsigned depth;
  };

  int m_inotify = -1;
  int m_wake = -1;  // an eventfd the stop token writes to, so that a stop ends a wait at once
  int m_inputWatch = -1;
  int m_rulesWatch = -1;
  std::filesystem::path m_inputFolder;
  std::filesystem::path m_rulesFolder;
  std::string m_rulesName;
  std::vector<RulesFile> m_rulesFiles;
  std::filesystem::path m_goneFolder;
  std::filesystem::path m_outputFolder;
  std::function<void(std::string_view)> m_say;
  bool m_following = false;
  bool m_limitSaid = false;
  std::unordered_map<int, Subfolder> m_subfolders;  // by watch; the input folder's own among them
};

// The folders a session names; nullopt for a session text the run will refuse.
[[nodiscard]] std::optional<engine::SessionFolders> sessionFoldersOf(const SessionSource& session);

// The input folder a session names; nullopt for a session text the run will refuse.
[[nodiscard]] std::optional<std::filesystem::path> inputFolderOf(const SessionSource& session);

// Calls `run` once, then again after each settled change, until `stop` fires. A run the stop
// ends early is not followed by another. Returns the status of the last run; a first run refused
// as usage ends the watch at once. Throws loomwick::Error when a watched folder went away.
[[nodiscard]] ExitCode watchAndRun(FolderWatch& watch, const std::function<ExitCode()>& run,
                                   std::stop_token stop);

}  // namespace loomwick::cli
