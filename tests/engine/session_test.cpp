#include "loomwick/engine/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loomwick/engine/detail/manifest.h"
#include "loomwick/engine/detail/output_folder.h"
#include "loomwick/engine/error.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

class Recorder final : public RunObserver {
 public:
  void progress(std::string_view text) override {
    progressTexts.emplace_back(text);
    if (onProgress) onProgress();
  }
  void message(const RunMessage& message) override {
    messages.push_back(message);
    if (onMessage) onMessage(message);
  }

  [[nodiscard]] std::vector<std::string> texts(MessageKind kind) const {
    std::vector<std::string> out;
    for (const RunMessage& m : messages) {
      if (m.kind == kind) out.push_back(m.text);
    }
    return out;
  }

  std::vector<std::string> progressTexts;
  std::vector<RunMessage> messages;
  std::function<void()> onProgress;
  std::function<void(const RunMessage&)> onMessage;
};

Rules sampleRules() {
  Rules rules;
  rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
  rules.fileTypes = {{"TXT", 1, "", "", "TEXT"}, {"DOC", 0, "", "", "DOCS"}};
  rules.groups = {{"TEXT", "<H2>Text</H2>", "</UL>"}, {"DOCS", "<H2>Docs</H2>", ""}};
  Constraint amp;
  amp.fileType = "GEN";
  amp.type = 1;
  amp.searchString = "&";
  amp.replaceString = "&amp;";
  amp.caseSensitive = true;
  amp.rowNumber = 1;
  rules.constraints = {amp};
  return rules;
}

class SessionRun : public ::testing::Test {
 protected:
  RunOptions options(unsigned jobs) {
    RunOptions options;
    options.jobs = jobs;
    options.clean = m_clean;
    options.incremental = m_incremental;
    options.dryRun = m_dryRun;
    options.listUnchangingRules = m_listUnchanging;
    options.loadRules = [this] {
      ++m_rulesLoaded;
      if (m_rulesError) throw Error(*m_rulesError);
      return m_rules;
    };
    return options;
  }
  RunReport run(std::string_view sessionText, unsigned jobs = 1) {
    return runSession(sessionText, options(jobs), m_recorder, m_stop.get_token());
  }
  RunReport run(const SessionFolders& folders, unsigned jobs = 1) {
    return runSession(folders, options(jobs), m_recorder, m_stop.get_token());
  }
  std::string session() const { return m_in.path().string() + "," + m_out.string(); }
  std::set<std::string> outputNames() const {
    std::set<std::string> names;
    if (!fs::exists(m_out)) return names;
    for (const auto& entry : fs::directory_iterator(m_out)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TemporaryFolder m_in;
  TemporaryFolder m_outParent;
  fs::path m_out = m_outParent / "site";
  Rules m_rules = sampleRules();
  std::optional<std::string> m_rulesError;
  bool m_clean = false;
  bool m_incremental = false;
  bool m_dryRun = false;
  bool m_listUnchanging = false;
  int m_rulesLoaded = 0;
  Recorder m_recorder;
  std::stop_source m_stop;
};

TEST_F(SessionRun, ConvertsEveryFileAndWritesTheIndex) {
  writeFile(m_in / "report.txt", "Annual & final\r\nbody\r\n");
  writeFile(m_in / "b.doc", "doc line\n");
  writeFile(m_in / "README", "no extension\r");
  const RunReport report = run(session());

  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_EQ(report.pagesWritten, 3u);
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.indexPage, fs::path(m_out.string() + "/index.html"));
  EXPECT_EQ(outputNames(),
            (std::set<std::string>{"lwREADME.htm", "lwb.htm", "lwreport.htm", "index.html"}));
  EXPECT_EQ(readFile(m_out / "lwreport.htm"),
            "<HTML>\r\n<TITLE>Annual &amp; final</TITLE><P>\r\nbody<P>\r\n</HTML>\r\n");
  EXPECT_EQ(readFile(m_out / "index.html"),
            "<HTML>\r\n"
            "<A HREF=\"lwREADME.htm\">" +
                (m_in / "README").string() +
                "</a><BR>\r\n"
                "<H2>Docs</H2>\r\n"
                "<A HREF=\"lwb.htm\">" +
                (m_in / "b.doc").string() +
                "</a><BR>\r\n"
                "<H2>Text</H2>\r\n"
                "<A HREF=\"lwreport.htm\">Annual &amp; final</a><BR>\r\n"
                "</UL>\r\n"
                "</HTML>\r\n");
  EXPECT_EQ(m_recorder.progressTexts,
            (std::vector<std::string>{"Processing file  1 of  3",
                                      "Processing file  1 of  3",
                                      "Processing file  2 of  3",
                                      "Processing file  3 of  3",
                                      "Creating index file...",
                                      "Finished processing files"}));
}

TEST_F(SessionRun, ListsOnlyVisibleRegularFilesAndLinksToThem) {
  writeFile(m_in / "a.txt", "a");
  writeFile(m_in / ".hidden.txt", "h");
  writeFile(m_in / "sub.txt" / "inner.txt", "i");
  writeFile(m_outParent / "elsewhere.txt", "linked");
  fs::create_symlink(m_outParent / "elsewhere.txt", m_in / "link.txt");
  fs::create_symlink(m_in / "gone.txt", m_in / "dangling.txt");
  fs::create_directory_symlink(m_in / "sub.txt", m_in / "folderlink.txt");
  ASSERT_EQ(::mkfifo((m_in / "fifo.txt").c_str(), 0600), 0);
  const RunReport report = run(session());
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(outputNames(), (std::set<std::string>{"lwa.htm", "lwlink.htm", "index.html"}));
}

TEST_F(SessionRun, LaterFileWinsAPageNameClashWithAWarning) {
  writeFile(m_in / "chapter12.txt", "twelve");
  writeFile(m_in / "chapter13.txt", "thirteen");
  const RunReport report = run(session());
  EXPECT_EQ(report.pagesWritten, 2u);
  EXPECT_NE(readFile(m_out / "lwapter1.htm").find("thirteen"), std::string::npos);
  const auto warnings = m_recorder.texts(MessageKind::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("chapter12.txt"), std::string::npos);
  EXPECT_NE(warnings[0].find("chapter13.txt"), std::string::npos);
  const std::string index = readFile(m_out / "index.html");
  EXPECT_NE(index.find(">twelve</a>"), std::string::npos);
  EXPECT_NE(index.find(">thirteen</a>"), std::string::npos);
}

TEST_F(SessionRun, IndexNamedLikeAPageReplacesItWithAWarning) {
  m_rules.settings.indexPageName = "lwreport.htm";
  writeFile(m_in / "report.txt", "r");
  run(session());
  EXPECT_NE(readFile(m_out / "lwreport.htm").find("<A HREF=\"lwreport.htm\">"), std::string::npos);
  EXPECT_EQ(m_recorder.texts(MessageKind::Warning).size(), 1u);
}

TEST_F(SessionRun, RefusedSessionTextsTouchNothing) {
  writeFile(m_in / "a.txt", "a");
  fs::create_directory(m_in / "sub");
  fs::create_directory_symlink(m_in.path(), m_outParent / "same");
  fs::create_directory_symlink(m_in / "sub", m_outParent / "sublink");
  const std::string in = m_in.path().string();
  const std::string same = (m_outParent / "same").string();
  const std::string sublink = (m_outParent / "sublink").string();
  const struct {
    std::string text;
    std::string_view message;
  } cases[] = {
      {std::string(), kMissingPathMessage},
      {in, kMissingPathMessage},
      {in + ",", kMissingPathMessage},
      {"," + m_out.string(), kMissingPathMessage},
      {in + "," + in + "/", kSameFolderMessage},
      {in + "," + in + "/./", kSameFolderMessage},
      {in + "," + same, kSameFolderMessage},
      // Folders that do not exist yet, spelled to land on the input folder once created.
      {in + "," + in + "/new/..", kSameFolderMessage},
      {in + "," + in + "/new/deeper/../..", kSameFolderMessage},
      {in + "," + same + "/new/..", kSameFolderMessage},
      {in + "," + sublink + "/..", kSameFolderMessage},
      {in + "," + m_out.string() + "/../../" + m_in.path().filename().string(), kSameFolderMessage},
  };
  for (const auto& row : cases) {
    m_recorder.messages.clear();
    const RunReport report = run(row.text);
    EXPECT_EQ(report.outcome, RunOutcome::Refused) << row.text;
    ASSERT_EQ(m_recorder.messages.size(), 1u) << row.text;
    EXPECT_EQ(m_recorder.messages[0].kind, MessageKind::Usage);
    EXPECT_EQ(m_recorder.messages[0].text, row.message) << row.text;
  }
  EXPECT_EQ(m_rulesLoaded, 0);
  EXPECT_FALSE(fs::exists(m_out));
  EXPECT_FALSE(fs::exists(m_in / "new"));
  std::set<std::string> inputNames;
  for (const auto& entry : fs::directory_iterator(m_in.path())) {
    inputNames.insert(entry.path().filename().string());
  }
  EXPECT_EQ(inputNames, (std::set<std::string>{"a.txt", "sub"}));
  EXPECT_TRUE(m_recorder.progressTexts.empty());
}

// The folder form takes any path, commas included, without splitting anything.
TEST_F(SessionRun, FoldersGivenApartMayHoldCommas) {
  writeFile(m_in / "in,put" / "a.txt", "a");
  const SessionFolders folders{(m_in / "in,put").string() + "/",
                               (m_outParent / "o,ut").string() + "/"};
  const RunReport report = run(folders);
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_TRUE(fs::exists(m_outParent / "o,ut" / "lwa.htm"));
  EXPECT_EQ(report.indexPage, fs::path(folders.output + "index.html"));
}

// A second run on the same output folder waits for the first, says so once (not as a warning),
// and then removes the temporary files that killed runs left there, and only those.
TEST_F(SessionRun, WaitsForTheOutputFolderAndClearsLeftovers) {
  writeFile(m_in / "a.txt", "a");
  for (const char* name : {".loomwick-AbCd1234", ".loomwick-00000000"}) {
    writeFile(m_out / name, "half a page");
  }
  for (const char* name : {".loomwick.manifest", ".loomwick-notes", ".htaccess", "mine.htm"}) {
    writeFile(m_out / name, "keep");
  }
  auto holder = std::make_unique<OutputFolder>(m_out, m_out.string());
  ASSERT_TRUE(holder->lock({}, nullptr));
  m_recorder.onMessage = [&holder](const RunMessage& message) {
    if (message.kind == MessageKind::Notice) holder.reset();
  };
  const RunReport report = run(session(), 2);
  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_EQ(report.warnings, 0u);
  EXPECT_EQ(report.errors, 0u);
  ASSERT_EQ(m_recorder.texts(MessageKind::Notice).size(), 1u);
  EXPECT_EQ(m_recorder.texts(MessageKind::Notice)[0],
            "waiting for another run writing to '" + m_out.string() + "/'");
  EXPECT_EQ(outputNames(),
            (std::set<std::string>{".htaccess",
                                   ".loomwick-notes",
                                   ".loomwick.manifest",
                                   "index.html",
                                   "lwa.htm",
                                   "mine.htm"}));
}

TEST_F(SessionRun, StopWhileWaitingForTheOutputFolderWritesNothing) {
  writeFile(m_in / "a.txt", "a");
  fs::create_directories(m_out);
  OutputFolder holder(m_out, m_out.string());
  ASSERT_TRUE(holder.lock({}, nullptr));
  m_recorder.onMessage = [this](const RunMessage& message) {
    if (message.kind == MessageKind::Notice) m_stop.request_stop();
  };
  EXPECT_EQ(run(session()).outcome, RunOutcome::Stopped);
  EXPECT_TRUE(outputNames().empty());
}

TEST_F(SessionRun, FolderInsideTheInputFolderIsFine) {
  writeFile(m_in / "a.txt", "a");
  m_out = m_in / "site";
  EXPECT_EQ(run(session()).outcome, RunOutcome::Completed);
  EXPECT_TRUE(fs::exists(m_out / "lwa.htm"));
}

TEST_F(SessionRun, MissingInputFolderOrRulesFailBeforeWritingAnything) {
  const RunReport missing = run((m_in / "nope").string() + "," + m_out.string());
  EXPECT_EQ(missing.outcome, RunOutcome::Failed);
  ASSERT_EQ(m_recorder.texts(MessageKind::Error).size(), 1u);
  EXPECT_NE(m_recorder.texts(MessageKind::Error)[0].find("nope"), std::string::npos);

  m_rulesError = "cannot open rules database 'x.mdb': the file does not exist";
  writeFile(m_in / "a.txt", "a");
  const RunReport noRules = run(session());
  EXPECT_EQ(noRules.outcome, RunOutcome::Failed);
  EXPECT_EQ(m_recorder.texts(MessageKind::Error).back(), *m_rulesError);
  EXPECT_FALSE(fs::exists(m_out));
}

TEST_F(SessionRun, OutputPathThatIsAFileFails) {
  writeFile(m_in / "a.txt", "a");
  writeFile(m_out, "not a folder");
  EXPECT_EQ(run(session()).outcome, RunOutcome::Failed);
  EXPECT_EQ(readFile(m_out), "not a folder");
}

TEST_F(SessionRun, RefusedIndexNameStillWritesThePages) {
  writeFile(m_in / "a.txt", "a");
  for (const char* name : {"", ".", "..", "../x.htm", "/tmp/x.htm", "sub/x.htm"}) {
    m_rules.settings.indexPageName = name;
    m_recorder.messages.clear();
    const RunReport report = run(session());
    EXPECT_EQ(report.outcome, RunOutcome::Completed);
    EXPECT_EQ(report.errors, 1u) << name;
    EXPECT_TRUE(report.indexPage.empty());
    ASSERT_EQ(m_recorder.texts(MessageKind::Error).size(), 1u);
    EXPECT_NE(m_recorder.texts(MessageKind::Error)[0].find("IndexPageName"), std::string::npos);
    EXPECT_EQ(outputNames(), std::set<std::string>{"lwa.htm"}) << name;
  }
  EXPECT_FALSE(fs::exists(m_outParent / "x.htm"));
}

TEST_F(SessionRun, StoppedRunKeepsFinishedPagesAndLeavesNoTemporaryFile) {
  for (int i = 0; i < 5; ++i) writeFile(m_in / ("f" + std::to_string(i) + ".txt"), "x\ny\n");
  m_recorder.onProgress = [this] {
    if (m_recorder.progressTexts.size() == 3) m_stop.request_stop();
  };
  const RunReport report = run(session());
  EXPECT_EQ(report.outcome, RunOutcome::Stopped);
  EXPECT_EQ(outputNames(), (std::set<std::string>{"lwf0.htm", "lwf1.htm"}));
}

// Parallel conversion must be invisible: same files, same bytes, same messages in the same order.
TEST_F(SessionRun, ParallelRunEqualsSerialRun) {
  Constraint bad;
  bad.fileType = "DOC";
  bad.type = 7;
  bad.rowNumber = 2;
  m_rules.constraints.push_back(bad);
  for (int i = 0; i < 60; ++i) {
    std::string content;
    for (int k = 0; k <= i * 7; ++k) content += "line & " + std::to_string(k) + "\r\n";
    writeFile(m_in / ("file" + std::to_string(i % 45) + (i % 3 ? ".txt" : ".doc")), content);
  }
  auto snapshot = [this] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : outputNames()) files.emplace_back(name, readFile(m_out / name));
    return files;
  };
  auto messageLog = [this] {
    std::vector<std::string> log;
    for (const RunMessage& m : m_recorder.messages) {
      log.push_back(m.text + "|" + m.detail + "|" + m.file + "|" + std::to_string(m.line));
    }
    return log;
  };
  run(session(), 1);
  const auto serialFiles = snapshot();
  const auto serialMessages = messageLog();
  const auto serialProgress = m_recorder.progressTexts;
  ASSERT_GT(serialMessages.size(), 10u);
  for (unsigned jobs : {2u, 5u}) {
    fs::remove_all(m_out);
    m_recorder.messages.clear();
    m_recorder.progressTexts.clear();
    run(session(), jobs);
    EXPECT_EQ(snapshot(), serialFiles) << jobs;
    EXPECT_EQ(messageLog(), serialMessages) << jobs;
    EXPECT_EQ(m_recorder.progressTexts, serialProgress) << jobs;
  }
}

// Contents of the visible files of a folder.
std::map<std::string, std::string> siteOf(const fs::path& folder) {
  std::map<std::string, std::string> site;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) site[name] = readFile(entry.path());
  }
  return site;
}

// Workers name the pages of names no other file shares as soon as they are written; pages of a
// shared name, and a page named like the index page, are still named in file order, so the later
// file's page stands, whichever file was converted first.
TEST_F(SessionRun, ParallelRunNamesSharedPagesInFileOrder) {
  struct Input {
    std::string name;
    int lines;  // a long file is converted long after the short ones behind it
  };
  struct Case {
    const char* label;
    std::vector<Input> inputs;
    std::string indexPageName;
    std::string sharedPage;
    std::string winner;  // the input whose page must stand under sharedPage
  };
  const Case cases[] = {
      {"earlier_file_long",
       {{"chapter12.txt", 4000}, {"chapter13.txt", 1}},
       "index.html",
       "lwapter1.htm",
       "chapter13.txt"},
      {"later_file_long",
       {{"chapter12.txt", 1}, {"chapter13.txt", 4000}},
       "index.html",
       "lwapter1.htm",
       "chapter13.txt"},
      {"three_files_middle_long",
       {{"report.doc", 1}, {"report.md", 4000}, {"report.txt", 2}},
       "index.html",
       "lwreport.htm",
       "report.txt"},
      {"page_named_like_the_index", {{"f0050.txt", 4000}}, "lwf0050.htm", "lwf0050.htm", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    fs::remove_all(m_in.path());
    fs::create_directories(m_in.path());
    m_rules.settings.indexPageName = row.indexPageName;
    // Short files around the clash keep the workers busy ahead of it.
    for (int i = 0; i < 120; ++i) {
      writeFile(m_in / ("f" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) +
                        ".txt"),
                "Filler " + std::to_string(i) + "\n");
    }
    for (const Input& input : row.inputs) {
      std::string content = "Title of " + input.name + "\n";
      for (int k = 0; k < input.lines; ++k) content += "line & " + std::to_string(k) + "\n";
      writeFile(m_in / input.name, content);
    }
    std::map<std::string, std::string> serial;
    std::vector<std::string> serialWarnings;
    for (unsigned jobs : {1u, 2u, 3u}) {
      fs::remove_all(m_out);
      m_recorder.messages.clear();
      const RunReport report = run(session(), jobs);
      EXPECT_EQ(report.outcome, RunOutcome::Completed) << jobs;
      const std::string page = readFile(m_out / row.sharedPage);
      if (row.winner.empty()) {
        EXPECT_NE(page.find("<A HREF="), std::string::npos) << jobs << ": not the index page";
      } else {
        EXPECT_NE(page.find("Title of " + row.winner), std::string::npos) << jobs;
      }
      if (jobs == 1) {
        serial = siteOf(m_out);
        serialWarnings = m_recorder.texts(MessageKind::Warning);
        EXPECT_FALSE(serialWarnings.empty());
      } else {
        EXPECT_EQ(siteOf(m_out), serial) << jobs;
        EXPECT_EQ(m_recorder.texts(MessageKind::Warning), serialWarnings) << jobs;
      }
    }
  }
}

// A page that may share its name with another file's, exactly or on a file system that ignores
// letter case, is named only in file order, so that the later file's page stands there too; the
// others are named as soon as they are written, ahead of the files finished in order.
TEST_F(SessionRun, PagesThatMayShareANameWaitForTheirTurn) {
  struct Case {
    const char* label;
    std::string first;
    std::string second;
    std::set<std::string> pages;  // theirs
    std::string indexPageName = "index.html";
  };
  const Case cases[] = {
      {"same_name", "chapter12.txt", "chapter13.txt", {"lwapter1.htm"}},
      {"letter_case_alone", "G.txt", "g.txt", {"lwG.htm", "lwg.htm"}},
      {"letter_case_beyond_ascii",
       "E\xc3\xa9.txt",
       "e\xc3\x89.txt",
       {"lwE\xc3\xa9.htm", "lwe\xc3\x89.htm"}},
      // Replaced by the index page at the end, and left as it was by a run stopped before.
      {"named_like_the_index", "G.txt", "h.txt", {"lwG.htm"}, "lwG.htm"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    fs::remove_all(m_in.path());
    fs::create_directories(m_in.path());
    fs::remove_all(m_out);
    m_recorder.progressTexts.clear();
    m_rules.settings.indexPageName = row.indexPageName;
    writeFile(m_in / "0.txt", "first");
    writeFile(m_in / row.first, "one");
    writeFile(m_in / row.second, "two");
    constexpr std::size_t kFillers = 40;
    for (std::size_t i = 0; i < kFillers; ++i) {
      writeFile(m_in / ("d" + std::to_string(100 + i) + ".txt"), "filler");
    }
    std::set<std::string> seenEarly;
    m_recorder.onProgress = [&] {
      // Only the first file is finished: what stands now was named by a worker.
      if (m_recorder.progressTexts.size() != 2) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seenEarly = outputNames();
      } while (seenEarly.size() < 1 + kFillers && std::chrono::steady_clock::now() < deadline);
    };
    const RunReport report = run(session(), 2);
    m_recorder.onProgress = nullptr;
    EXPECT_EQ(report.outcome, RunOutcome::Completed);
    EXPECT_GE(seenEarly.size(), 1 + kFillers) << "the workers named no page ahead";
    for (const std::string& page : row.pages) {
      EXPECT_TRUE(fs::exists(m_out / page)) << page;
      EXPECT_EQ(seenEarly.count(page), 0u) << page << " was named out of turn";
    }
  }
}

// A page that cannot be named, whichever thread names it, is its file's error, said in the same
// words and at the same point among the messages and progress texts as in a serial run.
TEST_F(SessionRun, PageThatCannotBeNamedIsItsFilesErrorInTurn) {
  for (int i = 0; i < 30; ++i) {
    writeFile(m_in / ("a" + std::to_string(100 + i) + ".txt"), "before " + std::to_string(i));
    writeFile(m_in / ("c" + std::to_string(100 + i) + ".txt"), "after " + std::to_string(i));
  }
  writeFile(m_in / "b.txt", "Bee\nbody\n");
  std::vector<std::string> events;
  m_recorder.onProgress = [&] { events.push_back("progress " + m_recorder.progressTexts.back()); };
  m_recorder.onMessage = [&](const RunMessage& m) { events.push_back("message " + m.text); };
  std::vector<std::string> serial;
  for (unsigned jobs : {1u, 2u, 3u}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(m_out);
    // A folder where the page should go: the page is written, but cannot take its name.
    fs::create_directories(m_out / "lwb.htm" / "inside");
    events.clear();
    const RunReport report = run(session(), jobs);
    EXPECT_EQ(report.outcome, RunOutcome::Completed);
    EXPECT_EQ(report.errors, 1u);
    EXPECT_EQ(report.pagesWritten, 60u);
    const auto errors = m_recorder.texts(MessageKind::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("lwb.htm"), std::string::npos) << errors.back();
    EXPECT_EQ(readFile(m_out / "index.html").find("lwb.htm"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(m_out / "lwb.htm"));
    if (jobs == 1) {
      serial = events;
    } else {
      EXPECT_EQ(events, serial);
    }
  }
}

// Workers name pages ahead of the files finished in order. A run stopped meanwhile leaves those
// pages standing, so its manifest must list them, or a later --clean could never remove them.
TEST_F(SessionRun, StoppedParallelRunRecordsEveryPageItWrote) {
  const auto inputName = [](int i) { return "f" + std::to_string(1000 + i) + ".txt"; };
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) writeFile(m_in / inputName(i), "Title " + std::to_string(i));
  const auto pageNames = [this] {
    std::set<std::string> pages;
    for (const std::string& name : outputNames()) {
      if (name.starts_with("lw")) pages.insert(name);
    }
    return pages;
  };
  m_clean = true;
  m_recorder.onProgress = [&] {
    // The first file is finished: the workers are let run ahead before the stop.
    if (m_recorder.progressTexts.size() != 2) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pageNames().size() < 20 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_stop.request_stop();
  };
  const RunReport report = run(session(), 2);
  ASSERT_EQ(report.outcome, RunOutcome::Stopped);
  const std::set<std::string> written = pageNames();
  ASSERT_GE(written.size(), 20u) << "no page was named ahead of the files finished";
  EXPECT_EQ(report.pagesWritten, written.size());

  const int folder = ::open(m_out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::optional<ManifestFile> manifest = readManifest(folder, m_out);
  ASSERT_TRUE(manifest.has_value());
  for (const std::string& page : written) {
    const ManifestEntry* entry = manifest->manifest.find(page);
    ASSERT_NE(entry, nullptr) << page << " is not in the manifest";
    EXPECT_EQ(std::optional<WrittenFile>(entry->written), writtenFileAt(folder, page)) << page;
  }
  ::close(folder);

  // Every input but the first is gone: --clean removes every page the stopped run wrote for them.
  for (int i = 1; i < kFiles; ++i) fs::remove(m_in / inputName(i));
  m_recorder.onProgress = nullptr;
  m_stop = std::stop_source();
  const RunReport cleaned = run(session());
  std::set<std::string> stale = written;
  stale.erase("lw" + inputName(0).substr(0, 5) + ".htm");
  EXPECT_EQ(std::set<std::string>(cleaned.removedPages.begin(), cleaned.removedPages.end()), stale);
  EXPECT_EQ(pageNames(), std::set<std::string>{"lw" + inputName(0).substr(0, 5) + ".htm"});
}

// Clean removes exactly the pages that an earlier run wrote and this one did not: never a file
// Loomwick did not write, never one changed since, nothing without a manifest or after errors.
TEST_F(SessionRun, CleanRemovesOnlyStalePagesItWrote) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) writeFile(m_in / name, name);
  run(session());
  EXPECT_FALSE(fs::exists(m_out / ".loomwick.manifest")) << "a plain run keeps no manifest";

  m_clean = true;
  writeFile(m_out / "lwold.htm", "written before any manifest");
  RunReport report = run(session());
  EXPECT_TRUE(report.removedPages.empty());
  ASSERT_EQ(m_recorder.texts(MessageKind::Notice).size(), 1u);
  EXPECT_NE(m_recorder.texts(MessageKind::Notice)[0].find("no manifest"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_out / ".loomwick.manifest"));

  fs::remove(m_in / "b.txt");
  fs::remove(m_in / "c.txt");
  fs::remove(m_in / "d.txt");
  writeFile(m_out / "lwc.htm", "edited by hand since");
  writeFile(m_out / "mine.htm", "the user's own");
  writeFile(m_in / "e.txt", "e");
  m_recorder.messages.clear();
  report = run(session());
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.warnings, 0u);
  EXPECT_EQ(report.removedPages, (std::vector<std::string>{"lwb.htm", "lwd.htm"}));
  EXPECT_EQ(m_recorder.texts(MessageKind::Notice),
            (std::vector<std::string>{"removed 'lwb.htm'", "removed 'lwd.htm'"}));
  EXPECT_EQ(outputNames(),
            (std::set<std::string>{".loomwick.manifest",
                                   "index.html",
                                   "lwa.htm",
                                   "lwc.htm",
                                   "lwe.htm",
                                   "lwold.htm",
                                   "mine.htm"}));

  // A run with an error removes nothing, and forgets nothing it may remove later.
  fs::remove(m_in / "e.txt");
  fs::create_symlink("/proc/self/mem", m_in / "mem.txt");
  report = run(session());
  EXPECT_EQ(report.errors, 1u);
  EXPECT_TRUE(report.removedPages.empty());
  EXPECT_TRUE(fs::exists(m_out / "lwe.htm"));
  fs::remove(m_in / "mem.txt");
  report = run(session());
  EXPECT_EQ(report.removedPages, std::vector<std::string>{"lwe.htm"});
}

// A manifest is data from disk (a site unpacked from an archive, or shared): an entry that leads
// outside the output folder, however spelt, or through a link is ignored with a warning and leads
// no removal, even when its file is as the entry says; entries of pages in subfolders still do.
TEST_F(SessionRun, CleanIgnoresManifestEntriesOutsideTheOutputFolder) {
  writeFile(m_in / "a.txt", "a");
  const fs::path outside = m_outParent / "outside";
  fs::create_directories(outside);
  fs::create_directories(m_out / "guide");
  writeFile(m_outParent / "victim.txt", "victim");
  writeFile(outside / "x", "x");
  writeFile(outside / "y", "y");
  fs::create_directory_symlink(outside, m_out / "dirlink");
  writeFile(m_out / "guide" / "lwg.htm", "a page in a subfolder");
  writeFile(m_out / "lwold.htm", "an old page");
  // Each entry with its file's size and modification time now, as if Loomwick had written it.
  std::string manifest = "loomwick manifest 1\n";
  const auto list = [&manifest](const std::string& entry, const fs::path& file) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
    manifest += entry + " " + std::to_string(status.st_size) + " " +
                std::to_string(status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec) +
                "\n";
  };
  const std::vector<std::string> outsideEntries = {"../victim.txt",
                                                   "../outside/x",
                                                   (outside / "y").string(),
                                                   "dirlink/x",
                                                   "guide/../../victim.txt"};
  list("../victim.txt", m_outParent / "victim.txt");
  list("%2E%2E%2Foutside%2Fx", outside / "x");
  list((outside / "y").string(), outside / "y");
  list("dirlink/x", outside / "x");
  list("guide/../../victim.txt", m_outParent / "victim.txt");
  list("guide/lwg.htm", m_out / "guide" / "lwg.htm");
  list("lwold.htm", m_out / "lwold.htm");
  writeFile(m_out / ".loomwick.manifest", manifest);

  m_clean = true;
  const RunReport report = run(session());
  EXPECT_EQ(report.removedPages, (std::vector<std::string>{"guide/lwg.htm", "lwold.htm"}));
  EXPECT_TRUE(fs::exists(m_outParent / "victim.txt"));
  EXPECT_TRUE(fs::exists(outside / "x"));
  EXPECT_TRUE(fs::exists(outside / "y"));
  EXPECT_TRUE(fs::is_symlink(m_out / "dirlink"));
  EXPECT_EQ(report.errors, 0u);
  const std::vector<std::string> warnings = m_recorder.texts(MessageKind::Warning);
  ASSERT_EQ(warnings.size(), outsideEntries.size());
  for (const std::string& entry : outsideEntries) {
    EXPECT_EQ(std::ranges::count_if(warnings,
                                    [&entry](const std::string& warning) {
                                      return warning.find("'" + entry + "'") != std::string::npos;
                                    }),
              1)
        << entry;
  }
  // The entries are gone from the manifest written back: warned of once.
  m_recorder.messages.clear();
  EXPECT_EQ(run(session()).warnings, 0u);
  EXPECT_TRUE(fs::exists(m_outParent / "victim.txt"));
}

TEST_F(SessionRun, DamagedManifestIsReplacedAndRemovesNothing) {
  writeFile(m_in / "a.txt", "a");
  writeFile(m_out / "lwb.htm", "b");
  writeFile(m_out / ".loomwick.manifest", "loomwick manifest 1\nlwb.htm 1 zz\n");
  m_clean = true;
  const RunReport report = run(session());
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_TRUE(report.removedPages.empty());
  EXPECT_TRUE(fs::exists(m_out / "lwb.htm"));
  m_recorder.messages.clear();
  EXPECT_EQ(run(session()).warnings, 0u);
}

// Every file below `folder`, by its path relative to it, hidden ones left out.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(folder)) return tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().starts_with('.')) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      tree[fs::relative(it->path(), folder).string()] = readFile(it->path());
  }
  return tree;
}

// Random edits, renames, deletions, new files, page-name clashes, rule changes and touched or
// removed pages between runs, and under Subfolders=mirror folders made, removed and renamed too:
// each incremental run writes what a full run writes, byte for byte, and says the same; and it
// does reuse pages.
class IncrementalRun : public SessionRun, public ::testing::WithParamInterface<bool> {};

TEST_P(IncrementalRun, EqualsFullRun) {
  const bool tree = GetParam();
  // LOOMWICK_TEST_SEED repeats a failed run.
  const char* given = std::getenv("LOOMWICK_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&random](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  m_rules.fileTypes.push_back({"LOG", 2, "<PRE>", "</PRE>", "LOGS"});
  Constraint star;
  star.fileType = "LOG";
  star.type = 3;
  star.searchString = "*";
  star.replaceString = "*";
  star.rFirst = "<B>";
  star.rLast = "</B>";
  star.rowNumber = 2;
  m_rules.constraints.push_back(star);
  // Markdown pages link to each other: a page must be made again when a file it links to comes
  // or goes, though its own input is unchanged.
  m_rules.options.markdownTypes = "*.MD";
  m_rules.fileTypes.push_back({"*.MD", 0, "<ARTICLE>", "</ARTICLE>", "DOCS"});
  // Inputs are given times well in the past, each new one later than the last, as edits by hand
  // give; a change within the same tick as a run is no change an incremental run can see.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int tick = 0;
  auto put = [&](const std::string& name, const std::string& text) {
    fs::create_directories((m_in / name).parent_path());
    writeFile(m_in / name, text);
    fs::last_write_time(m_in / name, past + std::chrono::seconds(++tick));
  };
  const std::vector<std::string> names = {"a.txt",
                                          "b.log",
                                          "c.doc",
                                          "dd.txt",
                                          "report.log",
                                          "chapter12.txt",
                                          "chapter13.txt",
                                          "notes",
                                          "e.log",
                                          "guide.md",
                                          "intro.md"};
  // The folders a file may land in: the top one, and under Subfolders=mirror a small tree.
  const std::vector<std::string> folders =
      tree ? std::vector<std::string>{"", "", "guide/", "guide/deep/", "notes.d/"}
           : std::vector<std::string>{""};
  if (tree) m_rules.options.subfolders = SubfolderHandling::Mirror;
  auto somewhere = [&](const std::string& name) { return folders[pick(folders.size())] + name; };
  auto text = [&](std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
      out += "line " + std::to_string(pick(50)) + " & *b* [g](guide.md) [i](intro.md#x)\r\n";
    }
    return out;
  };
  for (std::size_t i = 0; i < 6; ++i) put(somewhere(names[i]), text(1 + pick(6)));
  const fs::path full = m_outParent / "full";
  std::size_t reused = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t changes = pick(3); changes > 0; --changes) {
      std::vector<fs::path> inputs;
      for (const auto& [name, bytes] : treeOf(m_in.path())) inputs.push_back(m_in / name);
      const fs::path some = inputs.empty() ? m_in / names[0] : inputs[pick(inputs.size())];
      std::vector<fs::path> pages;
      for (const auto& [name, bytes] : treeOf(m_out)) pages.push_back(m_out / name);
      switch (pick(tree ? 10 : 9)) {
        case 0:  // an edit, sometimes keeping the size
          if (fs::exists(some)) {
            std::string body = readFile(some);
            if (!body.empty() && pick(2) == 0) {
              body[pick(body.size())] = static_cast<char>('a' + pick(26));
            } else {
              body += text(1);
            }
            put(fs::relative(some, m_in.path()).string(), body);
          }
          break;
        case 1:  // a new file, or one back under an old name
          put(somewhere(names[pick(names.size())]), text(1 + pick(4)));
          break;
        case 2:
          fs::remove(some);
          break;
        case 3:
          if (fs::exists(some)) {
            const fs::path to = m_in / somewhere(names[pick(names.size())]);
            fs::create_directories(to.parent_path());
            fs::rename(some, to);
          }
          break;
        case 4:  // a touch alone
          if (fs::exists(some)) fs::last_write_time(some, past + std::chrono::seconds(++tick));
          break;
        case 5:  // a rule, a setting, a file type
          m_rules.constraints[0].replaceString = pick(2) ? "&amp;" : "and";
          m_rules.settings.header = pick(2) ? "<HTML>" : "<HTML lang=en>";
          m_rules.fileTypes[0].titleLine = static_cast<std::int64_t>(pick(3));
          break;
        case 6:  // a page changed by hand
          if (!pages.empty()) writeFile(pages[pick(pages.size())], "edited");
          break;
        case 7:  // a page touched or removed
          if (!pages.empty()) {
            const fs::path page = pages[pick(pages.size())];
            if (pick(2)) {
              fs::remove(page);
            } else {
              fs::last_write_time(page, past);
            }
          }
          break;
        case 9: {  // a folder removed, or renamed to another (merged when it exists)
          const std::vector<std::string> subfolders = {"guide/", "guide/deep/", "notes.d/"};
          const fs::path folder = m_in / subfolders[pick(subfolders.size())];
          if (!fs::exists(folder)) break;
          if (pick(2) == 0) {
            fs::remove_all(folder);
          } else {
            const fs::path to = m_in / subfolders[pick(subfolders.size())];
            if (to == folder || fs::exists(to)) break;
            if (fs::relative(to, folder).string().find("..") != 0) break;  // not into itself
            fs::create_directories(to.parent_path());
            fs::rename(folder, to);
          }
          break;
        }
        default:  // nothing: a run on the same input
          break;
      }
    }
    // The full run starts from the same output folder as the incremental one.
    fs::remove_all(full);
    if (fs::exists(m_out)) fs::copy(m_out, full, fs::copy_options::recursive);
    m_incremental = true;
    m_recorder.messages.clear();
    // Inputs changed within the clock's tick before a run are made again whatever they hold; the
    // test's changes would otherwise be that close, and pages would be reused by chance.
    std::this_thread::sleep_for(std::chrono::nanoseconds(changeTimeTickNs() + 1000000));
    const RunReport incremental = run(session(), 1 + static_cast<unsigned>(pick(3)));
    const auto incrementalMessages = m_recorder.texts(MessageKind::Warning);
    reused += incremental.pagesReused;
    m_incremental = false;
    m_recorder.messages.clear();
    const RunReport whole = runSession(
        SessionFolders{m_in.path().string() + "/", full.string() + "/"}, options(1), m_recorder);
    ASSERT_EQ(incremental.errors, whole.errors);
    EXPECT_EQ(incremental.pagesWritten, whole.pagesWritten);
    EXPECT_EQ(incrementalMessages, m_recorder.texts(MessageKind::Warning));
    // Fallback titles name the input folder, the same for both runs.
    const auto incrementalSite = treeOf(m_out);
    const auto wholeSite = treeOf(full);
    for (const auto& [name, bytes] : wholeSite) {
      const auto it = incrementalSite.find(name);
      EXPECT_TRUE(it != incrementalSite.end() && it->second == bytes) << name;
    }
    ASSERT_EQ(incrementalSite, wholeSite);
  }
  // Pages are reused in most rounds; how many depends on the draw (a few seeds give under 30),
  // so the bound only shows that reuse happens at all.
  EXPECT_GT(reused, 10u);
}

INSTANTIATE_TEST_SUITE_P(SessionRun, IncrementalRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& shape) {
                           return std::string(shape.param ? "Tree" : "Flat");
                         });

// Inputs written just now count as changed until the clock has moved past their change time.
void waitUntilInputsAreTrusted() {
  std::this_thread::sleep_for(std::chrono::nanoseconds(changeTimeTickNs() + 1000000));
}

TEST_F(SessionRun, MarkdownLinksFollowTheFilesOfTheRun) {
  m_rules.options.markdownTypes = "*.MD";
  m_rules.options.escapeText = true;
  m_rules.fileTypes.push_back({"*.MD", 0, "", "", "DOCS"});
  // Inputs written long before the runs, as a re-run can only trust times from before it began.
  const auto put = [this](const std::string& name, const std::string& text) {
    writeFile(m_in / name, text);
    fs::last_write_time(m_in / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  put("a.md", "# A & B\n\nSee [b](b.md#top) and [text](notes.txt).\n");
  put("notes.txt", "notes\n");
  waitUntilInputsAreTrusted();
  m_incremental = true;
  run(session(), 2);
  EXPECT_NE(readFile(m_out / "lwa.htm").find("<a href=\"b.md#top\">b</a>"), std::string::npos);
  EXPECT_NE(readFile(m_out / "index.html").find(">A &amp; B<"), std::string::npos);

  // b.md appears: a.md's page, though its input is as it was, now links to b.md's page. The text
  // page links to nothing, so it is taken as it is.
  put("b.md", "no heading\n");
  waitUntilInputsAreTrusted();
  const RunReport second = run(session(), 2);
  EXPECT_EQ(second.pagesReused, 1u);
  EXPECT_NE(readFile(m_out / "lwa.htm").find("<a href=\"lwb.htm#top\">b</a>"), std::string::npos);
  // Nothing changed: every page is taken as it is.
  EXPECT_EQ(run(session(), 2).pagesReused, 3u);
}

// The file at `path` as a rewrite would change it: a new file (inode) or a new time.
struct FileIdentity {
  ino_t inode = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

void setModified(const fs::path& path, std::int64_t modifiedNs) {
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modifiedNs / 1000000000), static_cast<long>(modifiedNs % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An incremental run that would write the index page or the manifest as they are leaves them as
// they are (same file, same time), and writes them when a byte would differ, even where size and
// time are as they were. The site is always what a full run makes.
// Folders of a few hundred files are checked on two threads, their inputs while the rules and the
// manifest are read: every kind of change must still be seen, also one made while the run waited
// for another run's lock, after its inputs may have been looked at.
TEST_F(SessionRun, IncrementalRunOverManyFilesSeesEveryChange) {
  m_incremental = true;
  m_rules.options.pageNames = PageNaming::Full;
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  const auto name = [](int i) { return "f" + std::to_string(i) + ".txt"; };
  const auto put = [&](int i, const std::string& text, int second) {
    writeFile(m_in / name(i), text);
    fs::last_write_time(m_in / name(i), past + std::chrono::seconds(second));
  };
  const auto page = [&](int i) { return readFile(m_out / (name(i) + ".html")); };
  constexpr int kFiles = 300;
  struct Case {
    const char* what;
    int file;
    std::function<void(int)> change;
    bool whileWaiting;
  };
  const Case cases[] = {
      {"same size, new time", 7, [&](int i) { put(i, "Title\r\nedited\r\n", 5000); }, false},
      {"same size and time, new file",
       150,
       [&](int i) {
         // Made beside the old one, so that it cannot get the old one's inode.
         const fs::path beside = m_in / ".new";
         writeFile(beside, "Title\r\nedited\r\n");
         fs::last_write_time(beside, past + std::chrono::seconds(1 + i));
         fs::rename(beside, m_in / name(i));
       },
       false},
      {"longer", 299, [&](int i) { put(i, "Title\r\nedited more\r\n", 1 + i); }, false},
      {"while waiting for the lock", 0, [&](int i) { put(i, "Title\r\nedited\r\n", 5000); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_out);
    fs::remove_all(m_in.path());
    fs::create_directories(m_in.path());
    for (int i = 0; i < kFiles; ++i) put(i, "Title\r\nbefore\r\n", 1 + i);
    waitUntilInputsAreTrusted();
    ASSERT_EQ(run(session(), 2).pagesReused, 0u);
    std::unique_ptr<OutputFolder> holder;
    if (c.whileWaiting) {
      holder = std::make_unique<OutputFolder>(m_out, m_out.string());
      ASSERT_TRUE(holder->lock({}, nullptr));
      m_recorder.onMessage = [&](const RunMessage& message) {
        if (message.kind != MessageKind::Notice) return;
        // Time for the inputs to be looked at before the change; were they not, the test would
        // only pass more easily.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.change(c.file);
        holder.reset();
      };
    } else {
      c.change(c.file);
    }
    const RunReport report = run(session(), 2);
    m_recorder.onMessage = nullptr;
    EXPECT_EQ(report.errors, 0u);
    EXPECT_EQ(report.pagesReused, std::size_t{kFiles - 1});
    EXPECT_NE(page(c.file).find("edited"), std::string::npos);
    EXPECT_NE(page(c.file == 0 ? 1 : 0).find("before"), std::string::npos);
  }
}

TEST_F(SessionRun, IncrementalRunLeavesAnUnchangedIndexAndManifestAlone) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int tick = 0;
  auto put = [&](const std::string& name, const std::string& text) {
    writeFile(m_in / name, text);
    fs::last_write_time(m_in / name, past + std::chrono::seconds(++tick));
  };
  const fs::path index = m_out / "index.html";
  const fs::path manifest = m_out / ".loomwick.manifest";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool indexWritten;
    bool manifestWritten;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, false, false},
      {"a page's input changed below its title",
       [&] { put("b.txt", "Bee\r\nanother body\r\n"); },
       false,
       true},
      {"a title changed", [&] { put("a.txt", "Aye now\r\nbody\r\n"); }, true, true},
      {"a new input", [&] { put("c.doc", "sea"); }, true, true},
      {"the index page's bytes changed, its size and time kept",
       [&] {
         const FileIdentity before = identityOf(index);
         std::string bytes = readFile(index);
         bytes[bytes.size() / 2] ^= 0x20;
         writeFile(index, bytes);
         setModified(index, before.modifiedNs);
       },
       true,
       true},
      // The file holds the bytes the run would write, so it stays; the manifest takes its time.
      {"the index page touched", [&] { setModified(index, 1000000000); }, false, true},
      {"the manifest lists a page that is gone",
       [&] { std::ofstream(manifest, std::ios::app) << "lwgone.htm 1 1 1\n"; },
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_out);
    fs::remove_all(m_in.path());
    fs::create_directories(m_in.path());
    put("a.txt", "Aye\r\nbody & more\r\n");
    put("b.txt", "Bee\r\nbody\r\n");
    waitUntilInputsAreTrusted();
    m_incremental = true;
    run(session());
    c.change();
    const FileIdentity indexBefore = identityOf(index);
    const FileIdentity manifestBefore = identityOf(manifest);
    const RunReport report = run(session());
    EXPECT_EQ(report.errors, 0u);
    EXPECT_EQ(report.indexPage, fs::path(m_out.string() + "/index.html"));
    EXPECT_EQ(identityOf(index) != indexBefore, c.indexWritten);
    EXPECT_EQ(identityOf(manifest) != manifestBefore, c.manifestWritten);
    const fs::path full = m_outParent / "full";
    fs::remove_all(full);
    m_incremental = false;
    runSession(
        SessionFolders{m_in.path().string() + "/", full.string() + "/"}, options(1), m_recorder);
    EXPECT_EQ(siteOf(m_out), siteOf(full));
    // Nothing half-made is left behind.
    for (const std::string& name : outputNames())
      EXPECT_FALSE(name.starts_with(".loomwick-")) << name;
  }
}

// A manifest that is not a regular file is not read, never waited on (a FIFO), and is replaced.
TEST_F(SessionRun, ManifestThatIsNotARegularFileIsReplaced) {
  writeFile(m_in / "a.txt", "Aye\r\n");
  m_incremental = true;
  run(session());
  const std::function<void(const fs::path&)> replacements[] = {
      [](const fs::path& manifest) { ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0); },
      [this](const fs::path& manifest) {
        writeFile(m_outParent / "elsewhere", readFile(manifest.string() + ".kept"));
        fs::create_symlink(m_outParent / "elsewhere", manifest);
      },
  };
  for (const auto& replace : replacements) {
    const fs::path manifest = m_out / ".loomwick.manifest";
    fs::rename(manifest, manifest.string() + ".kept");
    replace(manifest);
    m_recorder.messages.clear();
    const RunReport report = run(session());
    EXPECT_EQ(report.outcome, RunOutcome::Completed);
    ASSERT_EQ(m_recorder.texts(MessageKind::Warning).size(), 1u);
    EXPECT_NE(m_recorder.texts(MessageKind::Warning)[0].find("it is not a regular file"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
    // The new one lists what the run wrote.
    EXPECT_NE(readFile(manifest).find("\nlwa.htm "), std::string::npos);
    fs::remove(manifest.string() + ".kept");
  }
}

// A dry run writes nothing, reports each page a real run writes, and says what a real run says.
TEST_F(SessionRun, DryRunReportsWhatARealRunWritesAndWritesNothing) {
  Constraint bad;
  bad.fileType = "DOC";
  bad.type = 9;
  bad.rowNumber = 2;
  m_rules.constraints.push_back(bad);
  writeFile(m_in / "report.txt", "Annual & final\r\nbody\r\n");
  writeFile(m_in / "b.doc", "doc line\nsecond\n");
  writeFile(m_in / "README", "no extension");
  writeFile(m_in / "chapter12.txt", "twelve");
  writeFile(m_in / "chapter13.txt", "thirteen");
  fs::create_symlink("/proc/self/mem", m_in / "mem.txt");
  auto log = [this] {
    std::vector<std::string> out;
    for (const RunMessage& m : m_recorder.messages) {
      out.push_back(std::to_string(static_cast<int>(m.kind)) + "|" + m.text + "|" + m.detail + "|" +
                    m.file + "|" + std::to_string(m.line));
    }
    return out;
  };
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(m_out);
    m_recorder.messages.clear();
    m_dryRun = true;
    const RunReport dry = run(session(), jobs);
    const auto dryLog = log();
    EXPECT_FALSE(fs::exists(m_out));
    const std::string readme = (m_in / "README").string();
    const std::string doc = (m_in / "b.doc").string();
    EXPECT_EQ(dry.plannedPages,
              (std::vector<PlannedPage>{
                  {"README", "lwREADME.htm", "README", "", readme},
                  {"b.doc", "lwb.htm", "DOC", "DOCS", doc},
                  {"chapter12.txt", "lwapter1.htm", "TXT", "TEXT", "twelve"},
                  {"chapter13.txt", "lwapter1.htm", "TXT", "TEXT", "thirteen"},
                  {"report.txt", "lwreport.htm", "TXT", "TEXT", "Annual &amp; final"},
              }));
    EXPECT_EQ(dry.plannedIndexPage, "index.html");
    EXPECT_TRUE(dry.indexPage.empty());

    m_dryRun = false;
    m_recorder.messages.clear();
    const RunReport real = run(session(), jobs);
    EXPECT_EQ(dryLog, log());
    EXPECT_EQ(dry.errors, real.errors);
    EXPECT_EQ(dry.warnings, real.warnings);
    EXPECT_EQ(dry.errorConditions, real.errorConditions);
    EXPECT_EQ(dry.pagesWritten, real.pagesWritten);
    EXPECT_TRUE(real.plannedPages.empty());
    EXPECT_EQ(outputNames(),
              (std::set<std::string>{
                  "index.html", "lwREADME.htm", "lwapter1.htm", "lwb.htm", "lwreport.htm"}));
  }
}

// Under PageNames=full a file named like the index page gets the first free name instead, which
// the index links to; a dry run plans it, a re-run takes it as it is and --clean keeps it.
TEST_F(SessionRun, PageNamedLikeTheIndexPageTakesAFreeName) {
  struct Case {
    const char* label;
    std::vector<std::string> others;
    std::string page;  // of the file "index"
  };
  const Case cases[] = {
      {"alone", {}, "index-1.html"},
      {"next_name_another_page", {"index-1"}, "index-2.html"},
      {"next_names_other_pages", {"index-1", "index-2"}, "index-3.html"},
      {"next_name_an_input", {"index-1.html"}, "index-2.html"},
  };
  m_rules.options.pageNames = PageNaming::Full;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    fs::remove_all(m_in.path());
    fs::create_directories(m_in.path());
    // Inputs written long before the runs, as a re-run can only trust times from before it began.
    const auto put = [this](const std::string& name, const std::string& text) {
      writeFile(m_in / name, text);
      fs::last_write_time(m_in / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    put("index", "The index file\n");
    for (const std::string& other : row.others) put(other, "Other " + other + "\n");
    waitUntilInputsAreTrusted();
    for (unsigned jobs : {1u, 3u}) {
      fs::remove_all(m_out);
      m_recorder.messages.clear();
      const RunReport report = run(session(), jobs);
      EXPECT_EQ(report.outcome, RunOutcome::Completed) << jobs;
      EXPECT_EQ(report.pagesReplacedByIndex, 0u) << jobs;
      EXPECT_EQ(readFile(m_out / row.page), "<HTML>\r\nThe index file<P>\r\n</HTML>\r\n");
      const std::string index = readFile(m_out / "index.html");
      EXPECT_NE(index.find("HREF=\"" + row.page + "\""), std::string::npos) << index;
      EXPECT_EQ(index.find("HREF=\"index.html\""), std::string::npos) << index;
      const auto warnings = m_recorder.texts(MessageKind::Warning);
      ASSERT_EQ(warnings.size(), 1u) << jobs;
      EXPECT_EQ(warnings[0],
                "the page of 'index' is named '" + row.page +
                    "', since 'index.html' is the name of the index page");
    }
    m_dryRun = true;
    const RunReport planned = run(session());
    m_dryRun = false;
    const auto plan = std::ranges::find(planned.plannedPages, "index", &PlannedPage::input);
    ASSERT_NE(plan, planned.plannedPages.end());
    EXPECT_EQ(plan->page, row.page);
    fs::remove_all(m_out);
    m_incremental = true;
    static_cast<void>(run(session()));
    m_clean = true;
    const RunReport rerun = run(session());
    m_incremental = m_clean = false;
    EXPECT_EQ(rerun.pagesReused, 1 + row.others.size());
    EXPECT_TRUE(rerun.removedPages.empty());
    EXPECT_TRUE(fs::exists(m_out / row.page));
  }
}

// Under listUnchangingRules a run ends with a notice for each Constraints row that changed no
// line, the same for any number of jobs; without it, none.
TEST_F(SessionRun, RowsThatChangedNoLineAreListedAfterTheRun) {
  Constraint never = m_rules.constraints[0];
  never.fileType = "TXT";
  never.searchString = "zzz";
  never.rowNumber = 2;
  m_rules.constraints.push_back(never);
  for (int i = 0; i < 60; ++i) {
    writeFile(m_in / ("f" + std::to_string(100 + i) + ".txt"),
              i == 45 ? "Title\nfish & chips\n" : "Title\nplain\n");
  }
  const std::string expected =
      "constraint row 2 (FileType 'TXT', Type 1 SearchAndReplace, search text 'zzz') changed no "
      "line in this run";
  for (unsigned jobs : {1u, 2u, 3u}) {
    for (const bool listed : {false, true}) {
      m_listUnchanging = listed;
      fs::remove_all(m_out);
      m_recorder.messages.clear();
      const RunReport report = run(session(), jobs);
      EXPECT_EQ(report.outcome, RunOutcome::Completed);
      const auto notices = m_recorder.texts(MessageKind::Notice);
      EXPECT_EQ(notices, listed ? std::vector<std::string>{expected} : std::vector<std::string>{})
          << jobs;
      EXPECT_EQ(report.warnings, 0u);
    }
  }
}

}  // namespace
}  // namespace loomwick::engine
