#include "watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "loomwick/engine/error.h"
#include "loomwick/engine/session_text.h"
#include "loomwick/engine/text.h"

namespace loomwick::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file written again and again (a log, a slow copy) still gets a run this often.
constexpr std::chrono::milliseconds kLongestSettle{5000};

constexpr std::string_view kWalSuffix = "-wal";

// As deep as a run reads subfolders.
constexpr unsigned kDeepestSubfolder = 64;

constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// The folder's own events, and those the kernel sends when it ends a watch by itself.
constexpr std::uint32_t kFolderGone = kFolderEvents | IN_IGNORED | IN_UNMOUNT;

std::string systemError(int error) { return std::strerror(error); }

int addWatch(int inotify, const fs::path& folder, const std::string& role) {
  const int watch =
      inotify_add_watch(inotify, folder.c_str(), kFileEvents | kFolderEvents | IN_ONLYDIR);
  if (watch < 0) {
    throw Error("cannot watch the " + role + " " + engine::inQuotes(folder) + ": " +
                systemError(errno));
  }
  return watch;
}

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether `folder` is `top` or lies below it; both relative to the input folder.
bool isWithin(const fs::path& folder, const fs::path& top) {
  return std::mismatch(top.begin(), top.end(), folder.begin(), folder.end()).first == top.end();
}

bool isRulesCompanion(std::string_view name, std::string_view rulesName) {
  if (!name.starts_with(rulesName)) return false;
  const std::string_view suffix = name.substr(rulesName.size());
  return suffix == kWalSuffix || suffix == "-shm" || suffix == "-journal";
}

}  // namespace

FolderWatch::FolderWatch(const fs::path& inputFolder, const fs::path& rulesFile,
                         fs::path outputFolder, std::function<void(std::string_view)> say)
    : m_inputFolder(inputFolder),
      m_rulesFolder(fs::absolute(rulesFile).parent_path()),
      m_rulesName(rulesFile.filename().string()),
      m_outputFolder(std::move(outputFolder)),
      m_say(std::move(say)) {
  m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotify < 0) throw Error("cannot watch for changes: " + systemError(errno));
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) {
    const int error = errno;
    ::close(m_inotify);
    throw Error("cannot watch for changes: " + systemError(error));
  }
  try {
    m_inputWatch = addWatch(m_inotify, m_inputFolder, "input folder");
    // The same folder twice gives the same watch; its events then serve both.
    m_rulesWatch = addWatch(m_inotify, m_rulesFolder, "rules file's folder");
    m_rulesFiles.push_back({m_rulesWatch, m_rulesName, m_rulesFolder});
    // An edit of a linked rules file happens where the link leads.
    std::error_code ec;
    const fs::path target = fs::canonical(rulesFile, ec);
    if (!ec && fs::is_symlink(fs::symlink_status(rulesFile, ec))) {
      const fs::path folder = target.parent_path();
      m_rulesFiles.push_back(
          {addWatch(m_inotify, folder, "rules file's folder"), target.filename().string(), folder});
    }
  } catch (...) {
    ::close(m_wake);
    ::close(m_inotify);
    throw;
  }
}

FolderWatch::~FolderWatch() {
  ::close(m_wake);
  ::close(m_inotify);
}

bool FolderWatch::waitReadable(std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) throw Error("cannot watch for changes: " + systemError(errno));
  if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
  return (fds[0].revents & POLLIN) != 0;
}

FolderWatch::Seen FolderWatch::readEvents() {
  // Aligned for inotify_event, as inotify(7) asks.
  alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
  Seen seen = Seen::Nothing;
  for (;;) {
    const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return seen;
      throw Error("cannot watch for changes: " + systemError(errno));
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const std::string_view name(event.len > 0 ? buffer.data() + at + sizeof event : "");
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: anything may have changed, and folders may have come or gone unseen.
        seen = Seen::Change;
        if (m_following) {
          unwatchTree({});
          static_cast<void>(watchTree({}, 0));
        }
        continue;
      }
      const bool inTree = m_following && m_subfolders.contains(event.wd);
      if ((event.mask & kFolderGone) != 0) {
        // A subfolder that went away (or whose watch ended with unwatchTree) is the tree's
        // change, seen in its parent folder.
        if (event.wd != m_inputWatch && !isRulesWatch(event.wd)) {
          if ((event.mask & IN_IGNORED) != 0) m_subfolders.erase(event.wd);
          continue;
        }
        m_goneFolder = m_inputFolder;
        for (const RulesFile& rules : m_rulesFiles) {
          if (event.wd == rules.watch && event.wd != m_inputWatch) m_goneFolder = rules.folder;
        }
        return Seen::Gone;
      }
      if (rulesEvent(event.wd, event.mask, name) == Seen::Change) {
        seen = Seen::Change;
        continue;
      }
      if (inTree && subfolderEvent(event.wd, event.mask, name) == Seen::Change) {
        seen = Seen::Change;
        continue;
      }
      // A run reads no hidden file: an editor's swap file, or a run's own temporary one.
      const bool inputFile = event.wd == m_inputWatch && (event.mask & IN_ISDIR) == 0 &&
                             !name.empty() && !isHidden(name) && !isCompanionIn(event.wd, name);
      if (inputFile) seen = Seen::Change;
    }
  }
}

// The rules file itself changed, or its write-ahead log grew: a commit in WAL mode reaches the
// database file only later. A run's own reading makes and removes the companions (-wal, -shm,
// -journal) without changing the rules, so nothing else of theirs counts.
FolderWatch::Seen FolderWatch::rulesEvent(int watch, std::uint32_t mask,
                                          std::string_view name) const {
  for (const RulesFile& rules : m_rulesFiles) {
    if (watch != rules.watch) continue;
    if (name == rules.name) return Seen::Change;
    if ((mask & IN_MODIFY) != 0 && name.size() == rules.name.size() + kWalSuffix.size() &&
        name.starts_with(rules.name) && name.ends_with(kWalSuffix)) {
      return Seen::Change;
    }
  }
  return Seen::Nothing;
}

bool FolderWatch::isCompanionIn(int watch, std::string_view name) const {
  for (const RulesFile& rules : m_rulesFiles) {
    if (rules.watch == watch && isRulesCompanion(name, rules.name)) return true;
  }
  return false;
}

bool FolderWatch::isRulesWatch(int watch) const {
  return std::ranges::any_of(m_rulesFiles,
                             [watch](const RulesFile& rules) { return rules.watch == watch; });
}

void FolderWatch::followSubfolders(bool follow) {
  if (follow == m_following) return;
  m_following = follow;
  if (follow) {
    static_cast<void>(watchTree({}, 0));
  } else {
    unwatchTree({});
  }
}

bool FolderWatch::watchTree(const fs::path& folder, unsigned depth) {
  if (depth > kDeepestSubfolder) return false;
  const fs::path path = m_inputFolder / folder;
  std::error_code ec;
  if (!m_outputFolder.empty() && fs::equivalent(path, m_outputFolder, ec)) return false;
  if (folder.empty()) {
    m_subfolders[m_inputWatch] = {folder, depth};
  } else {
    // Not through a link: one put in a subfolder's place is not followed, as the run does not.
    const int watch = inotify_add_watch(
        m_inotify, path.c_str(), kFileEvents | kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch >= 0) {
      m_subfolders[watch] = {folder, depth};
    } else if (errno != ENOSPC || !fs::is_directory(fs::symlink_status(path, ec))) {
      // Gone, or no longer a folder: a link put in its place is not listed either, as the run
      // does not follow it. Through the link, the folders it leads to would be watched under
      // its name, and unwatched with it.
      return false;
    } else if (!m_limitSaid && m_say) {
      m_limitSaid = true;
      m_say("warning: the system's inotify watch limit is reached, so changes in " +
            engine::inQuotes(path) +
            " and other subfolders are not seen; raise fs.inotify.max_user_watches (for example "
            "sysctl fs.inotify.max_user_watches=524288)");
    }
  }
  // What was there before the watch began arrives as no event: a folder made or moved in with
  // files already in it is a change by itself.
  bool holds = false;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isHidden(name)) continue;
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      holds = watchTree(folder / name, depth + 1) || holds;
    } else {
      holds = true;
    }
  }
  return holds;
}

void FolderWatch::unwatchTree(const fs::path& folder) {
  std::erase_if(m_subfolders, [&](const auto& entry) {
    const auto& [watch, subfolder] = entry;
    if (!isWithin(subfolder.path, folder)) return false;
    if (watch != m_inputWatch && !isRulesWatch(watch)) inotify_rm_watch(m_inotify, watch);
    return true;
  });
}

FolderWatch::Seen FolderWatch::subfolderEvent(int watch, std::uint32_t mask,
                                              std::string_view name) {
  if (name.empty() || isHidden(name)) return Seen::Nothing;
  const Subfolder folder = m_subfolders.at(watch);
  if ((mask & IN_ISDIR) == 0) {
    // The input folder's own files are judged as without subfolders.
    if (watch == m_inputWatch || isCompanionIn(watch, name)) return Seen::Nothing;
    return Seen::Change;
  }
  const fs::path path = folder.path / name;
  if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
    return watchTree(path, folder.depth + 1) ? Seen::Change : Seen::Nothing;
  }
  if ((mask & (IN_MOVED_FROM | IN_DELETE)) != 0) {
    unwatchTree(path);
    // A folder removed had to be empty; one moved away takes its pages with it.
    return (mask & IN_MOVED_FROM) != 0 ? Seen::Change : Seen::Nothing;
  }
  return Seen::Nothing;
}

FolderWatch::Wait FolderWatch::waitForChange(std::stop_token stop,
                                             std::chrono::milliseconds settle) {
  // A stop that ended an earlier wait left the counter above zero; this wait has its own token.
  std::uint64_t earlier = 0;
  [[maybe_unused]] const ssize_t drained = ::read(m_wake, &earlier, sizeof earlier);
  const std::stop_callback wake(stop, [this] {
    const std::uint64_t one = 1;
    // Nothing to do when it fails: the counter is then already above zero.
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
  });
  // No timeout until the first change; then the settle time, renewed by each further change.
  std::optional<Clock::time_point> settled, latest;
  for (;;) {
    if (stop.stop_requested()) return Wait::Stopped;
    auto timeout = std::chrono::milliseconds(-1);
    if (settled) {
      const Clock::time_point until = std::min(*settled, *latest);
      timeout = std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
    }
    if (!waitReadable(timeout)) {
      if (stop.stop_requested()) return Wait::Stopped;
      if (settled && Clock::now() >= std::min(*settled, *latest)) return Wait::Changed;
      continue;
    }
    switch (readEvents()) {
      case Seen::Gone:
        return Wait::FolderGone;
      case Seen::Change:
        if (!latest) latest = Clock::now() + kLongestSettle;
        settled = Clock::now() + settle;
        break;
      case Seen::Nothing:
        break;
    }
  }
}

std::optional<engine::SessionFolders> sessionFoldersOf(const SessionSource& session) {
  return std::visit(
      [](const auto& source) -> std::optional<engine::SessionFolders> {
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::string>) {
          return engine::splitSessionText(source);
        } else {
          return source;
        }
      },
      session);
}

std::optional<fs::path> inputFolderOf(const SessionSource& session) {
  const std::optional<engine::SessionFolders> folders = sessionFoldersOf(session);
  if (!folders) return std::nullopt;
  return fs::path(folders->input);
}

ExitCode watchAndRun(FolderWatch& watch, const std::function<ExitCode()>& run,
                     std::stop_token stop) {
  ExitCode status = run();
  if (status == ExitCode::Usage) return status;
  while (!stop.stop_requested()) {
    switch (watch.waitForChange(stop)) {
      case FolderWatch::Wait::Stopped:
        return status;
      case FolderWatch::Wait::FolderGone:
        throw Error("the watched folder " + engine::inQuotes(watch.goneFolder()) +
                    " was removed or renamed; watching stopped");
      case FolderWatch::Wait::Changed:
        status = run();
        break;
    }
  }
  return status;
}

}  // namespace loomwick::cli
