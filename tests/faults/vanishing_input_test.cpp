// Input files that change after the run has listed the folder. The run's first progress report
// comes after the listing and before any file is read, so the change is made there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "loomwick/engine/session.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

class ChangeAfterListing final : public RunObserver {
 public:
  explicit ChangeAfterListing(std::function<void()> change) : m_change(std::move(change)) {}
  void progress(std::string_view) override {
    if (m_change) std::exchange(m_change, nullptr)();
  }
  void message(const RunMessage& message) override { messages.push_back(message); }
  std::vector<RunMessage> messages;

 private:
  std::function<void()> m_change;
};

// Opening a FIFO for reading waits for a writer. The guard plays that writer, so a run that
// wrongly opens one ends instead of hanging the test, and it records that this happened.
class FifoGuard {
 public:
  explicit FifoGuard(fs::path fifo) : m_fifo(std::move(fifo)), m_thread([this] { watch(); }) {}
  ~FifoGuard() {
    m_done = true;
    m_thread.join();
  }
  [[nodiscard]] bool runWaitedOnIt() const { return m_waitedOn; }

 private:
  void watch() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> fifoSince;
    while (!m_done) {
      struct stat status {};
      const bool isFifo = ::lstat(m_fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
      if (isFifo && !fifoSince) fifoSince = Clock::now();
      // Succeeds only while a reader has the FIFO open. A run that opens it without waiting holds
      // it for a moment only, so the writer comes only once a reader could have been waiting
      // for a long time: a run that is merely slow must not count as one that waited.
      const bool longWait = fifoSince && Clock::now() - *fifoSince > std::chrono::seconds(1);
      const int fd = longWait ? ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK) : -1;
      if (fd >= 0) {
        m_waitedOn = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path m_fifo;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_waitedOn{false};
  std::thread m_thread;
};

struct ChangeCase {
  const char* label;
  std::function<void(const fs::path&)> change;  // applied to the listed file b.txt
};

const ChangeCase kChanges[] = {
    {"deleted", [](const fs::path& file) { fs::remove(file); }},
    {"replaced_by_a_folder",
     [](const fs::path& file) {
       fs::remove(file);
       fs::create_directory(file);
     }},
    {"replaced_by_a_dangling_link",
     [](const fs::path& file) {
       fs::remove(file);
       fs::create_symlink(file.parent_path() / "nowhere", file);
     }},
    {"replaced_by_a_fifo",
     [](const fs::path& file) {
       fs::remove(file);
       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
     }},
};

void PrintTo(const ChangeCase& change, std::ostream* out) { *out << change.label; }

class InputChangedAfterListing : public ::testing::TestWithParam<std::tuple<ChangeCase, unsigned>> {
};

TEST_P(InputChangedAfterListing, FileGetsNoPageAndTheOthersGoOn) {
  // Not a structured binding: clang 14 cannot capture one in a lambda.
  const ChangeCase& change = std::get<0>(GetParam());
  const unsigned jobs = std::get<1>(GetParam());
  TemporaryFolder in;
  TemporaryFolder outParent;
  const fs::path out = outParent / "site";
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    writeFile(in / name, std::string(name) + "\n");
  const fs::path changed = in / "b.txt";

  Rules rules;
  rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
  RunOptions options;
  options.jobs = jobs;
  options.loadRules = [&rules] { return rules; };
  ChangeAfterListing observer([&] { change.change(changed); });
  RunReport report;
  bool waitedOnFifo = false;
  {
    const FifoGuard guard(changed);
    report = runSession(in.path().string() + "," + out.string(), options, observer);
    waitedOnFifo = guard.runWaitedOnIt();
  }
  EXPECT_FALSE(waitedOnFifo) << "the run opened a FIFO that replaced a listed file and waited "
                                "for a writer; without one it hangs";

  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_EQ(report.pagesWritten, 2u);
  ASSERT_EQ(report.errors, 1u);
  for (const RunMessage& message : observer.messages) {
    if (message.kind == MessageKind::Error) {
      EXPECT_NE(message.text.find(changed.string()), std::string::npos) << message.text;
    }
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"index.html", "lwa.htm", "lwc.htm"}));
  const std::string index = readFile(out / "index.html");
  EXPECT_EQ(index.find("lwb.htm"), std::string::npos) << index;
  EXPECT_NE(index.find("lwc.htm"), std::string::npos) << index;
}

INSTANTIATE_TEST_SUITE_P(Faults, InputChangedAfterListing,
                         ::testing::Combine(::testing::ValuesIn(kChanges),
                                            ::testing::Values(1u, 2u)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).label) + "_jobs" +
                                  std::to_string(std::get<1>(row.param));
                         });

// Under Subfolders=mirror the tree is listed after the rules are read: the change waits for the
// progress report that follows the listing.
class ChangeAfterTreeListing final : public RunObserver {
 public:
  explicit ChangeAfterTreeListing(std::function<void()> change) : m_change(std::move(change)) {}
  void progress(std::string_view) override {
    if (++m_reports == 2 && m_change) std::exchange(m_change, nullptr)();
  }
  void message(const RunMessage& message) override { messages.push_back(message); }
  std::vector<RunMessage> messages;

 private:
  std::function<void()> m_change;
  int m_reports = 0;
};

class TreeChangedAfterListing : public ::testing::TestWithParam<unsigned> {};

TEST_P(TreeChangedAfterListing, FolderReplacedByAFileCostsOnlyItsPages) {
  TemporaryFolder in;
  TemporaryFolder outParent;
  const fs::path out = outParent / "site";
  fs::create_directories(in / "sub");
  for (const char* name : {"a.txt", "sub/b.txt", "sub/c.txt", "mine/d.txt", "z.txt"}) {
    writeFile(in / name, std::string(name) + "\n");
  }
  // An output folder the user made before the run is the user's, empty or not.
  fs::create_directories(out / "mine");
  Rules rules;
  rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
  rules.options.subfolders = SubfolderHandling::Mirror;
  rules.options.pageNames = PageNaming::Full;
  RunOptions options;
  options.jobs = GetParam();
  options.loadRules = [&rules] { return rules; };
  ChangeAfterTreeListing observer([&] {
    for (const char* folder : {"mine", "sub"}) {
      fs::remove_all(in / folder);
      writeFile(in / folder, "now a file\n");
    }
  });
  const RunReport report = runSession(in.path().string() + "," + out.string(), options, observer);

  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_EQ(report.pagesWritten, 2u);
  EXPECT_EQ(report.errors, 3u);
  for (const RunMessage& message : observer.messages) {
    if (message.kind == MessageKind::Error) {
      EXPECT_TRUE(message.text.find((in / "sub").string()) != std::string::npos ||
                  message.text.find((in / "mine").string()) != std::string::npos)
          << message.text;
    }
  }
  EXPECT_TRUE(fs::is_regular_file(out / "a.txt.html"));
  EXPECT_TRUE(fs::is_regular_file(out / "z.txt.html"));
  // No page of the vanished folder, no index page for it, and no output folder the run made for
  // it: only the one the user made stays.
  EXPECT_FALSE(fs::exists(out / "sub"));
  EXPECT_TRUE(fs::is_directory(out / "mine"));
  const std::string index = readFile(out / "index.html");
  EXPECT_EQ(index.find("sub/"), std::string::npos) << index;
  EXPECT_NE(index.find("z.txt.html"), std::string::npos) << index;
}

INSTANTIATE_TEST_SUITE_P(Faults, TreeChangedAfterListing, ::testing::Values(1u, 2u),
                         [](const auto& row) { return "jobs" + std::to_string(row.param); });

}  // namespace
}  // namespace loomwick::engine
