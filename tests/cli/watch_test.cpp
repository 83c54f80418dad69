#include "watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/testing/files.h"

namespace loomwick::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryFolder;
using testing::writeFile;

// An input folder with one file and an output folder inside it, and rules in a folder apart.
struct Folders {
  TemporaryFolder top;
  fs::path input = top / "in";
  fs::path rules = top / "rules" / "site.mdb";
  Folders() {
    writeFile(input / "a.txt", "first\n");
    writeFile(input / "out" / "index.html", "<HTML>\n");
    writeFile(rules, "rules\n");
  }
};

// Waits at most `limit` for a change. inotify queues an event before the call that caused it
// returns, so a short limit is enough to show that nothing counted.
FolderWatch::Wait waitAtMost(FolderWatch& watch, std::chrono::milliseconds limit,
                             std::chrono::milliseconds settle = 50ms) {
  std::stop_source stop;
  std::jthread timer([&stop, limit](std::stop_token cancelled) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    stop.request_stop();
  });
  return watch.waitForChange(stop.get_token(), settle);
}

struct ChangeCase {
  const char* name;
  std::function<void(const Folders&)> change;
  bool counts;
};

TEST(FolderWatch, CountsChangesToTheInputFilesAndTheRulesFileOnly) {
  const std::vector<ChangeCase> cases{
      {"edit an input file",
       [](const Folders& f) { writeFile(f.input / "a.txt", "second\n"); },
       true},
      {"add an input file", [](const Folders& f) { writeFile(f.input / "b.txt", "new\n"); }, true},
      {"add a Markdown file, which other pages may link to",
       [](const Folders& f) { writeFile(f.input / "guide.md", "# Guide\n"); },
       true},
      {"remove an input file", [](const Folders& f) { fs::remove(f.input / "a.txt"); }, true},
      {"rename an input file",
       [](const Folders& f) { fs::rename(f.input / "a.txt", f.input / "c.txt"); },
       true},
      {"rename a file into the folder",
       [](const Folders& f) {
         writeFile(f.top / "d.txt", "d\n");
         fs::rename(f.top / "d.txt", f.input / "d.txt");
       },
       true},
      {"touch an input file",
       [](const Folders& f) {
         fs::last_write_time(f.input / "a.txt", fs::file_time_type::clock::now() - 1h);
       },
       true},
      {"write the rules file in place",
       [](const Folders& f) { writeFile(f.rules, "changed\n"); },
       true},
      {"replace the rules file by a rename",
       [](const Folders& f) {
         writeFile(f.rules.parent_path() / "new.mdb", "new rules\n");
         fs::rename(f.rules.parent_path() / "new.mdb", f.rules);
       },
       true},
      {"write into the output folder inside the input folder",
       [](const Folders& f) { writeFile(f.input / "out" / "lwa.htm", "page\n"); },
       false},
      {"make a subfolder", [](const Folders& f) { fs::create_directory(f.input / "sub"); }, false},
      {"write a run's hidden temporary file",
       [](const Folders& f) { writeFile(f.input / ".loomwick-page-1", "half\n"); },
       false},
      {"write an editor's hidden swap file",
       [](const Folders& f) { writeFile(f.input / ".a.txt.swp", "swap\n"); },
       false},
      {"write another file beside the rules",
       [](const Folders& f) { writeFile(f.rules.parent_path() / "site.mdb-journal", "j\n"); },
       false},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folders folders;
    FolderWatch watch(folders.input, folders.rules);
    c.change(folders);
    // A change has its event queued already; generous for a loaded machine all the same.
    EXPECT_EQ(waitAtMost(watch, c.counts ? 30000ms : 300ms),
              c.counts ? FolderWatch::Wait::Changed : FolderWatch::Wait::Stopped);
  }
}

TEST(FolderWatch, RulesInsideTheInputFolderAreWatchedOnce) {
  const Folders folders;
  const fs::path rules = folders.input / "site.toml";
  writeFile(rules, "rules\n");
  FolderWatch watch(folders.input, rules);
  writeFile(folders.input / "new.toml", "new\n");
  fs::rename(folders.input / "new.toml", rules);
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
}

// SQLite's companions of a rules database in the input folder come and go with every reader, a
// run's own among them; only a commit, which grows the write-ahead log, changes the rules.
TEST(FolderWatch, TheRulesFilesCompanionsInTheInputFolderCountOnlyAsACommit) {
  struct CompanionCase {
    ChangeCase change;
    bool companionsThere;  // before the watch starts
  };
  const std::vector<CompanionCase> cases{
      {{"a reader makes the companions",
        [](const Folders& f) {
          writeFile(f.input / "site.mdb-wal", "");
          writeFile(f.input / "site.mdb-shm", "shared");
        },
        false},
       false},
      {{"a reader removes them",
        [](const Folders& f) {
          fs::remove(f.input / "site.mdb-wal");
          fs::remove(f.input / "site.mdb-shm");
        },
        false},
       true},
      {{"a rollback journal comes and goes",
        [](const Folders& f) {
          writeFile(f.input / "site.mdb-journal", "j");
          fs::remove(f.input / "site.mdb-journal");
        },
        false},
       false},
      {{"a commit grows the log",
        [](const Folders& f) { std::ofstream(f.input / "site.mdb-wal", std::ios::app) << "frame"; },
        true},
       true},
      {{"an input file beside them",
        [](const Folders& f) { writeFile(f.input / "x.txt", "x"); },
        true},
       true},
  };
  for (const CompanionCase& c : cases) {
    SCOPED_TRACE(c.change.name);
    const Folders folders;
    const fs::path rules = folders.input / "site.mdb";
    writeFile(rules, "rules\n");
    if (c.companionsThere) {
      writeFile(folders.input / "site.mdb-wal", "");
      writeFile(folders.input / "site.mdb-shm", "");
    }
    FolderWatch watch(folders.input, rules);
    c.change.change(folders);
    EXPECT_EQ(waitAtMost(watch, c.change.counts ? 30000ms : 300ms),
              c.change.counts ? FolderWatch::Wait::Changed : FolderWatch::Wait::Stopped);
  }
}

TEST(FolderWatch, ALinkedRulesFileIsWatchedWhereItLeads) {
  const Folders folders;
  const fs::path link = folders.top / "linked" / "site.mdb";
  fs::create_directories(link.parent_path());
  fs::create_symlink(folders.rules, link);
  FolderWatch watch(folders.input, link);
  writeFile(folders.rules, "edited where the link leads\n");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  writeFile(folders.rules.parent_path() / "other.mdb", "not the rules\n");
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
}

// A burst of changes gives one run, not one per change.
TEST(FolderWatch, ABurstOfChangesSettlesIntoOne) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  std::jthread writer([&folders] {
    for (int k = 0; k < 5; ++k) {
      writeFile(folders.input / ("f" + std::to_string(k) + ".txt"), "x\n");
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_EQ(waitAtMost(watch, 30000ms, 500ms), FolderWatch::Wait::Changed);
  writer.join();
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
}

TEST(FolderWatch, AStopEndsTheWaitAtOnce) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(watch.waitForChange(stop.get_token()), FolderWatch::Wait::Stopped);
}

TEST(FolderWatch, ARemovedInputFolderEndsTheWatch) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  fs::remove_all(folders.input);
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::FolderGone);
  EXPECT_EQ(watch.goneFolder(), folders.input);
}

// With subfolders read, a file anywhere in the tree counts, in folders made after the watch began
// too; what the run leaves out does not.
TEST(FolderWatch, FollowsTheTreeOfSubfolders) {
  const std::vector<ChangeCase> cases{
      {"edit a file two levels down",
       [](const Folders& f) { writeFile(f.input / "guide" / "deep" / "b.txt", "edited\n"); },
       true},
      {"make a folder, then a file in it",
       [](const Folders& f) {
         fs::create_directories(f.input / "new" / "inner");
         std::this_thread::sleep_for(100ms);
         writeFile(f.input / "new" / "inner" / "c.txt", "c\n");
       },
       true},
      {"move in a folder that holds files",
       [](const Folders& f) {
         writeFile(f.top / "moved" / "d.txt", "d\n");
         fs::rename(f.top / "moved", f.input / "guide" / "moved");
       },
       true},
      {"move a folder away",
       [](const Folders& f) { fs::rename(f.input / "guide", f.top / "g"); },
       true},
      {"write in a hidden folder",
       [](const Folders& f) { writeFile(f.input / ".git" / "index", "x\n"); },
       false},
      {"write into the output folder inside the input folder",
       [](const Folders& f) { writeFile(f.input / "out" / "guide" / "b.html", "page\n"); },
       false},
      {"write where a link to a folder leads",
       [](const Folders& f) { writeFile(f.top / "elsewhere" / "e.txt", "e\n"); },
       false},
      {"make an empty folder",
       [](const Folders& f) { fs::create_directory(f.input / "empty"); },
       false},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folders folders;
    writeFile(folders.input / "guide" / "deep" / "b.txt", "b\n");
    writeFile(folders.input / ".git" / "config", "x\n");
    fs::create_directories(folders.top / "elsewhere");
    fs::create_directory_symlink(folders.top / "elsewhere", folders.input / "linked");
    FolderWatch watch(folders.input, folders.rules, folders.input / "out");
    watch.followSubfolders(true);
    c.change(folders);
    EXPECT_EQ(waitAtMost(watch, c.counts ? 30000ms : 300ms),
              c.counts ? FolderWatch::Wait::Changed : FolderWatch::Wait::Stopped);
  }
}

// A folder made after the watch began is followed once its first change is seen, and one moved
// away is no longer.
TEST(FolderWatch, FollowsFoldersMadeAndForgetsFoldersRemoved) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  watch.followSubfolders(true);
  fs::create_directories(folders.input / "new" / "inner");
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
  writeFile(folders.input / "new" / "inner" / "c.txt", "c\n");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  fs::rename(folders.input / "new", folders.top / "away");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  writeFile(folders.top / "away" / "inner" / "c.txt", "changed outside\n");
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
  watch.followSubfolders(false);
  writeFile(folders.input / "sub" / "s.txt", "s\n");
  EXPECT_EQ(waitAtMost(watch, 300ms), FolderWatch::Wait::Stopped);
}

// A folder made and at once replaced by a link to the input folder, all before the watch reads
// its events: the link is a change, and the folders it leads to stay watched under their own
// names (through the link they were watched under its name, and dropped with the folder).
TEST(FolderWatch, AFolderSwappedForALinkIsNotFollowed) {
  const Folders folders;
  writeFile(folders.input / "guide" / "b.txt", "b\n");
  FolderWatch watch(folders.input, folders.rules, folders.input / "out");
  watch.followSubfolders(true);
  fs::create_directory(folders.input / "swapped");
  fs::remove(folders.input / "swapped");
  fs::create_directory_symlink(folders.input, folders.input / "swapped");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  writeFile(folders.input / "guide" / "b.txt", "edited\n");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  writeFile(folders.input / "swapped" / "guide" / "b.txt", "edited again\n");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
}

// When more events come than the system queues, those lost may have made folders: the tree is
// watched again, so a folder made while events were lost is followed.
TEST(FolderWatch, AFolderMadeWhileEventsWereLostIsFollowed) {
  std::size_t queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued == 0 || queued > 1'000'000)
    GTEST_SKIP() << "the system queues " << queued << " events";
  const Folders folders;
  writeFile(folders.input / "b.txt", "b\n");
  FolderWatch watch(folders.input, folders.rules);
  watch.followSubfolders(true);
  // Two files in turn, as the same event twice in a row is queued once.
  for (std::size_t i = 0; i <= queued; ++i) {
    const fs::perms perms =
        i % 4 < 2 ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all;
    fs::permissions(folders.input / (i % 2 == 0 ? "a.txt" : "b.txt"), perms);
  }
  fs::create_directory(folders.input / "late");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
  writeFile(folders.input / "late" / "c.txt", "c\n");
  EXPECT_EQ(waitAtMost(watch, 30000ms), FolderWatch::Wait::Changed);
}

TEST(FolderWatch, AMissingFolderIsNamed) {
  const Folders folders;
  try {
    FolderWatch watch(folders.top / "nowhere", folders.rules);
    FAIL() << "watched a missing folder";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
  }
}

// The loop runs once, again per change, and ends with the last run's status on a stop.
TEST(WatchAndRun, RunsAgainAfterEachChangeAndEndsWithTheLastStatus) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  std::stop_source stop;
  int runs = 0;
  const ExitCode status = watchAndRun(
      watch,
      [&] {
        ++runs;
        if (runs < 3) writeFile(folders.input / "a.txt", std::to_string(runs));
        if (runs == 3) stop.request_stop();
        return runs == 2 ? ExitCode::Failed : ExitCode::Ok;
      },
      stop.get_token());
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(status, ExitCode::Ok);
}

TEST(WatchAndRun, ARefusedFirstRunEndsIt) {
  const Folders folders;
  FolderWatch watch(folders.input, folders.rules);
  int runs = 0;
  const ExitCode status = watchAndRun(watch,
                                      [&] {
                                        ++runs;
                                        return ExitCode::Usage;
                                      },
                                      {});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(status, ExitCode::Usage);
}

TEST(InputFolderOf, TakesTheInputOfEitherFormAndNothingFromARefusedText) {
  EXPECT_EQ(inputFolderOf(SessionSource{std::string("in , out")}), fs::path("in/"));
  EXPECT_EQ(inputFolderOf(SessionSource{engine::SessionFolders{"a,b/", "c/"}}), fs::path("a,b/"));
  EXPECT_EQ(inputFolderOf(SessionSource{std::string("no comma")}), std::nullopt);
}

}  // namespace
}  // namespace loomwick::cli
