#include "loomwick/engine/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
  void message(const RunMessage& message) override { messages.push_back(message); }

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
  RunReport run(std::string_view sessionText, unsigned jobs = 1) {
    RunOptions options;
    options.jobs = jobs;
    options.loadRules = [this] {
      ++m_rulesLoaded;
      if (m_rulesError) throw Error(*m_rulesError);
      return m_rules;
    };
    return runSession(sessionText, options, m_recorder, m_stop.get_token());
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
            "<A HREF=\"lwREADME.htm\">" + (m_in / "README").string() + "</a><BR>\r\n"
            "<H2>Docs</H2>\r\n"
            "<A HREF=\"lwb.htm\">" + (m_in / "b.doc").string() + "</a><BR>\r\n"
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
  fs::create_directory_symlink(m_in.path(), m_outParent / "same");
  const std::string in = m_in.path().string();
  for (const std::string& text :
       {std::string(), in, in + ",", "," + m_out.string(), in + "," + in + "/", in + "," + in +
        "/./", in + "," + (m_outParent / "same").string()}) {
    m_recorder.messages.clear();
    const RunReport report = run(text);
    EXPECT_EQ(report.outcome, RunOutcome::Refused) << text;
    ASSERT_EQ(m_recorder.messages.size(), 1u) << text;
    EXPECT_EQ(m_recorder.messages[0].kind, MessageKind::Usage);
    EXPECT_TRUE(m_recorder.messages[0].text == "You must specify both an input and output path" ||
                m_recorder.messages[0].text == "The output folder must not be the input folder");
  }
  EXPECT_EQ(m_rulesLoaded, 0);
  EXPECT_FALSE(fs::exists(m_out));
  EXPECT_EQ(fs::directory_iterator(m_in.path())->path().filename(), "a.txt");
  EXPECT_TRUE(m_recorder.progressTexts.empty());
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

}  // namespace
}  // namespace loomwick::engine
