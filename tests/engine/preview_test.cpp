/*
 * Checks that previews of rules match what a full run writes. The tests cover applyRule on one
 * line, previewPage on whole files, the per-line rule trace, tryRulesOnLine, and
 * whyRuleMeetsNoFile's explanations. The run-based tests write inputs into a TemporaryFolder and
 * call runSession with a loadRules callback that returns the same in-memory rules. They then
 * preview each input and compare the result byte for byte with the written page. Two randomised
 * tests with fixed seeds check that the trace replays into the page and that a one-line trial
 * traces the same changes as a one-line file.
 */
#include "loomwick/engine/preview.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/session.h"
#include "loomwick/engine/text.h"
#include "loomwick/testing/constraint_row.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::constraintRow;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// Gives the constraints row numbers 1, 2, … in table order; traces and messages report these
// numbers, so call it after the constraints are final and before previewing.
void numberRows(Rules& rules) {
  for (std::size_t i = 0; i < rules.constraints.size(); ++i) {
    rules.constraints[i].rowNumber = static_cast<std::int64_t>(i + 1);
  }
}

struct ApplyCase {
  const char* what;
  Constraint rule;
  const char* line;
  const char* expected;
};

// Types 1 to 4 are search-and-replace, block removal, formatting and header lines, as the trace
// kinds further down show. A seventh constraintRow argument of false makes matching ignore case.
// For example, " a " trimmed to "a" replaces both a's in " a a " but leaves the line's own spaces.
TEST(ApplyRule, DoesWhatARunDoesToOneLine) {
  const std::vector<ApplyCase> cases = {
      {"search text and replacement are trimmed",
       constraintRow("GEN", 1, " a ", " b "),
       " a a ",
       " b b "},
      {"a quoted search text puts in the quote",
       constraintRow("GEN", 1, "\"x", "y"),
       "\"x\"",
       "\"\""},
      {"case is ignored unless asked",
       constraintRow("GEN", 1, "ab", "X", "", "", false),
       "aB Ab",
       "X X"},
      {"case is kept when asked", constraintRow("GEN", 1, "ab", "X"), "aB ab", "aB X"},
      {"blocks are removed", constraintRow("GEN", 2, "[", "]"), "a[b]c[d]", "ac"},
      {"(EOL) removes to the end and trims",
       constraintRow("GEN", 2, "//", "(EOL)"),
       "  a // b",
       "a"},
      {"(EOL) trims even when nothing is found",
       constraintRow("GEN", 2, "//", "(EOL)"),
       "  a  ",
       "a"},
      {"(EOL) is compared exactly", constraintRow("GEN", 2, "//", "(eol)"), "a // b", "a // b"},
      {"formatting replaces markers",
       constraintRow("GEN", 3, "*", "*", "<b>", "</b>"),
       "*a* *b*",
       "<b>a</b> <b>b</b>"},
      {"formatting to the end of the line",
       constraintRow("GEN", 3, "Note:", "(EOL)", "<i>", "</i>"),
       "x Note: y",
       "x <i> y</i>"},
      {"a rule that would never stop leaves the line",
       constraintRow("GEN", 3, "**", "!", "*", "*!"),
       "**!",
       "**!"},
      {"a header line is matched trimmed",
       constraintRow("GEN", 4, " Intro ", "<H1>Intro</H1>"),
       "   Intro",
       "<H1>Intro</H1>"},
      {"a header line must match whole",
       constraintRow("GEN", 4, "Intro", "<H1>"),
       "Intro x",
       "Intro x"},
      {"an unknown Type leaves the line", constraintRow("GEN", 9, "a", "b"), "a", "a"},
      {"no Type leaves the line", constraintRow("GEN", std::nullopt, "a", "b"), "a", "a"},
  };
  // The message names the failing case, since all cases share one test.
  for (const ApplyCase& c : cases) {
    EXPECT_EQ(applyRule(c.rule, c.line), c.expected) << c.what;
  }
}

// Rules with every kind of rule, for a text file type with a title line and sections.
Rules sampleRules() {
  Rules rules;
  // As the random trace test's expected page shows, the first value ends each kept line, the next
  // two open and close the page, and the last names the index page.
  rules.settings = {"<P>", "<HTML>", "</HTML>", "index.htm"};
  // Each file type names a group from the next line; LOG has no section markers.
  rules.fileTypes = {{"TXT", 2, "<DIV>", "</DIV>", "TEXT"}, {"LOG", 0, "", "", "LOGS"}};
  rules.groups = {{"TEXT", "<H2>Text</H2>", ""}, {"LOGS", "<H2>Logs</H2>", ""}};
  // The LOG rule of unknown Type 9 and the last GEN rule, which a run abandons, make the pages and
  // messages cover rules that change nothing.
  rules.constraints = {
      constraintRow("GEN", 1, "&", "&amp;"),
      constraintRow("TXT", 2, "//", "(EOL)"),
      constraintRow("TXT", 3, "*", "*", "<B>", "</B>"),
      constraintRow("LOG", 9, "x", "y"),
      constraintRow("GEN", 4, "Contents", "<H2>Contents</H2>"),
      constraintRow("GEN", 3, "**", "!", "*", "*!"),
  };
  numberRows(rules);
  return rules;
}

// A RunObserver with nothing overridden, only to fill runSession's observer argument.
class NullObserver final : public RunObserver {};

TEST(PreviewPage, EqualsThePagesARunWrites) {
  const Rules rules = sampleRules();
  TemporaryFolder folder;
  // CRLF endings, a BOM without a final newline, blank and whitespace-only lines, an extension
  // with no FileTypes row, and an empty file must each still preview as the run writes them.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"alpha.txt", "  // comment only\r\n  A & B *bold* // gone\r\nContents\r\n"},
      {"beta.txt", "\xEF\xBB\xBFone line without end"},
      {"gamma.log", "x\nlooping **!\n\n  \r\nlast"},
      {"delta.unknown", "& plain"},
      {"empty.txt", ""},
  };
  for (const auto& [name, content] : files) writeFile(folder / "in" / name, content);
  RunOptions options;
  // The run loads exactly the rules the previews are given.
  options.loadRules = [&rules] { return rules; };
  NullObserver observer;
  // The same text, trailing slash included, goes to previewPage, so titles built from it match the
  // run's, such as inputText + "alpha.txt".
  const std::string inputText = (folder / "in").string() + "/";
  // runSession takes the input and output folders in one string, joined by a comma.
  const RunReport report =
      runSession(inputText + "," + (folder / "out").string(), options, observer);
  ASSERT_EQ(report.outcome, RunOutcome::Completed);
  // Every file, the empty one and the one of unknown type included, must make a page.
  ASSERT_EQ(report.pagesWritten, files.size());
  const std::string index = readFile(folder / "out" / "index.htm");

  for (const auto& [name, content] : files) {
    const PagePreview inside = previewPage(folder / "in" / name, rules, inputText);
    EXPECT_EQ(inside.html, readFile(folder / "out" / inside.pageName)) << name;
    // The index must hold the page's link followed by its title as the link text.
    EXPECT_NE(index.find(inside.pageName + "\">" + inside.title + "<"), std::string::npos)
        << name << ": title " << inside.title << " not in\n"
        << index;
    // The same bytes anywhere else make the same page; a page without a title line is named
    // by the file's own path there.
    const fs::path elsewhere = folder / "elsewhere" / name;
    writeFile(elsewhere, content);
    const PagePreview outside = previewPage(elsewhere, rules, inputText);
    EXPECT_EQ(outside.html, inside.html) << name;
    // A title equal to inputText + name is the path fallback, so the copy's title is its own full
    // path; a title from a title line stays the same.
    EXPECT_EQ(outside.title, inside.title == inputText + name ? elsewhere.string() : inside.title)
        << name;
  }
}

// Under Placeholders=yes a page's frame names its neighbours, folders and date: the preview of
// each page of a tree, first and last of a folder and a folder's only page among them, is the
// page the run wrote, a binary file and a hidden one left out between neighbours as the run
// leaves them out.
TEST(PreviewPage, FillsTheFrameAsARunOfTheTreeDoes) {
  Rules rules = sampleRules();
  rules.options.placeholders = true;
  rules.options.subfolders = SubfolderHandling::Mirror;
  rules.options.binary = BinaryHandling::Skip;
  // Every placeholder the header, footer and section use must be filled, which the check for a
  // leftover '{' below confirms.
  rules.settings.header = "<HEAD><TITLE>{title}</TITLE></HEAD> {file} {path} {modified}";
  rules.settings.footer = "{index} {up} {prev} {next} {home}";
  rules.fileTypes[0].beginSection = "<P>{prev}|{next}</P>";
  TemporaryFolder folder;
  // A top folder, a subfolder and a deeper folder with a single page. "a & b.txt" checks that
  // names are escaped where neighbours are linked.
  const std::vector<std::string> pages = {"top.txt",
                                          "z-last.log",
                                          "guide/a & b.txt",
                                          "guide/b.log",
                                          "guide/c.txt",
                                          "guide/deep/only.txt"};
  for (const std::string& name : pages) writeFile(folder / "in" / name, "Title of " + name + "\n");
  // The binary file, skipped under BinaryHandling::Skip, and the dot-file must both make no page,
  // which pagesWritten equal to pages.size() confirms.
  writeFile(folder / "in" / "guide" / "b.png", std::string("\x89PNG\0", 5));
  writeFile(folder / "in" / "guide" / ".hidden.txt", "hidden\n");
  RunOptions options;
  options.loadRules = [&rules] { return rules; };
  NullObserver observer;
  const std::string inputText = (folder / "in").string() + "/";
  const RunReport report =
      runSession(inputText + "," + (folder / "out").string(), options, observer);
  ASSERT_EQ(report.outcome, RunOutcome::Completed);
  ASSERT_EQ(report.pagesWritten, pages.size());
  for (const std::string& name : pages) {
    const PagePreview preview = previewPage(folder / "in" / name, rules, inputText);
    const std::string page = readFile(folder / "out" / preview.pageName);
    EXPECT_EQ(preview.html, page) << name;
    EXPECT_EQ(page.find('{'), std::string::npos) << name << ":\n" << page;
  }
  // The input folder named through a link frames a file as a run of that folder does, whose
  // top folder takes the link's name.
  fs::create_directory_symlink(folder / "in", folder / "linked");
  // Takes the run's page for only.txt and renames its top-folder link text. rfind picks the last
  // ">in</A>", and 7 is its length.
  std::string linkedRun = readFile(folder / "out" / "guide" / "deep" / "lwonly.htm");
  linkedRun.replace(linkedRun.rfind(">in</A>"), 7, ">linked</A>");
  EXPECT_EQ(
      previewPage(
          folder / "in" / "guide" / "deep" / "only.txt", rules, (folder / "linked").string() + "/")
          .html,
      linkedRun);
  // The neighbours are those of the index order, not of the names alone.
  const std::string middle = previewPage(folder / "in" / "guide" / "c.txt", rules, inputText).html;
  EXPECT_NE(middle.find("REL=\"prev\">a &amp; b.txt</A>|</P>"), std::string::npos) << middle;
}

// A Markdown page's links to the files beside it lead to their pages as a run's do, for a page in
// a subfolder too; one to a binary file the run copies stays as written.
TEST(PreviewPage, RewritesTheLinksOfAMarkdownPageAsARunDoes) {
  Rules rules = sampleRules();
  rules.options.markdownTypes = "MD";
  rules.options.subfolders = SubfolderHandling::Mirror;
  rules.options.binary = BinaryHandling::Copy;
  rules.fileTypes.push_back({"MD", 0, "", "", "TEXT"});
  TemporaryFolder folder;
  // The same set of files at the top and in guide, so relative links are checked from both depths.
  for (const char* sub : {"", "guide"}) {
    // Besides the files beside it, one in another folder, and one the run does not list.
    const std::string elsewhere =
        *sub == 0 ? " [o](guide/a.txt) [h](.git/x.txt)\n" : " [o](../a.txt) [h](../.git/x.txt)\n";
    writeFile(folder / "in" / sub / "page.md",
              "[a](a.txt#x) [b](b.md) [c](c.png) [w](w%3F.txt)\n" + elsewhere);
    writeFile(folder / "in" / sub / "a.txt", "a\n");
    writeFile(folder / "in" / sub / "b.md", "b\n");
    writeFile(folder / "in" / sub / "c.png", std::string("\x89PNG\0", 5));
    // The Markdown link spells this name as w%3F.txt, and the expected page link keeps that
    // encoding.
    writeFile(folder / "in" / sub / "w?.txt", "w\n");
  }
  writeFile(folder / "in" / ".git" / "x.txt", "hidden\n");
  RunOptions options;
  options.loadRules = [&rules] { return rules; };
  NullObserver observer;
  const std::string inputText = (folder / "in").string() + "/";
  ASSERT_EQ(runSession(inputText + "," + (folder / "out").string(), options, observer).outcome,
            RunOutcome::Completed);
  for (const char* page : {"page.md", "guide/page.md"}) {
    const PagePreview preview = previewPage(folder / "in" / page, rules, inputText);
    EXPECT_EQ(preview.html, readFile(folder / "out" / preview.pageName)) << page;
    // The fragment is kept, .txt and .md targets become their pages, and the copied png link is
    // left as written.
    EXPECT_NE(preview.html.find("<a href=\"lwa.htm#x\">a</a> <a href=\"lwb.htm\">b</a> "
                                "<a href=\"c.png\">c</a> <a href=\"lww%3F.htm\">w</a>"),
              std::string::npos)
        << page << ":\n"
        << preview.html;
    // page[0] is 'p' only for the top-level page, whose link into guide is "guide/lwa.htm"; from
    // guide it is "../lwa.htm".
    EXPECT_NE(preview.html.find("<a href=\"" + std::string(*page == 'p' ? "guide/" : "../") +
                                "lwa.htm\">o</a>"),
              std::string::npos)
        << page << ":\n"
        << preview.html;
  }
}

// With no title line, the title is the input text plus the file name, while each message names the
// file by its bare name.
TEST(PreviewPage, ReportsWhatARunWouldForTheFile) {
  const Rules rules = sampleRules();
  TemporaryFolder folder;
  writeFile(folder / "a.log", "x\n**!\n**!\n");
  const PagePreview preview = previewPage(folder / "a.log", rules, folder.path().string() + "/");
  EXPECT_EQ(preview.pageName, "lwa.htm");
  EXPECT_EQ(preview.title, folder.path().string() + "/a.log");
  // In the order a run sends them: the abandoned rule warns once, where it is first abandoned.
  const std::vector<std::pair<MessageKind, std::int64_t>> expected = {
      {MessageKind::ErrorCondition, 1},
      {MessageKind::ErrorCondition, 2},
      {MessageKind::Warning, 2},
      {MessageKind::ErrorCondition, 3},
  };
  ASSERT_EQ(preview.messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(preview.messages[i].kind, expected[i].first) << i;
    EXPECT_EQ(preview.messages[i].line, expected[i].second) << i;
    EXPECT_EQ(preview.messages[i].file, "a.log") << i;
  }
}

struct TraceCase {
  const char* what;
  std::vector<Constraint> rules;
  const char* name;
  const char* content;
  std::vector<RuleTraceStep> expected;
};

TEST(PreviewPage, TracesEachChangeARuleMakes) {
  using K = ConstraintKind;
  // Each expected step lists the line number, the rule's row number, the kind, and the line before
  // and after that rule.
  const std::vector<TraceCase> cases = {
      {"one change",
       {constraintRow("GEN", 1, "&", "&amp;")},
       "a.txt",
       "a & b\nnone\n",
       {{1, 1, K::SearchAndReplace, "a & b", "a &amp; b"}}},
      {"rules in table order, each seeing the last one's line",
       {constraintRow("TXT", 1, "a", "b"), constraintRow("GEN", 1, "b", "c")},
       "a.txt",
       "x\na\n",
       {{2, 1, K::SearchAndReplace, "a", "b"}, {2, 2, K::SearchAndReplace, "b", "c"}}},
      {"trimming alone is a change",
       {constraintRow("GEN", 2, "//", "(EOL)")},
       "a.txt",
       "  a\nb\n",
       {{1, 1, K::RemoveBlocks, "  a", "a"}}},
      {"formatting and header lines",
       {constraintRow("GEN", 3, "*", "*", "<B>", "</B>"),
        constraintRow("GEN", 4, "Intro", "<H1>Intro</H1>")},
       "a.txt",
       "*b*\n Intro \n",
       {{1, 1, K::ReplaceFormatting, "*b*", "<B>b</B>"},
        {2, 2, K::IdentifyHeaderLines, " Intro ", "<H1>Intro</H1>"}}},
      {"rules of other types, unknown Types and abandoned rules leave no step",
       {constraintRow("DOC", 1, "a", "b"),
        constraintRow("GEN", 9, "a", "b"),
        constraintRow("GEN", 3, "**", "!", "*", "*!")},
       "a.txt",
       "a\n**!\n",
       {}},
      {"an empty FileType applies to no file", {constraintRow("", 1, "a", "b")}, "a.", "a\n", {}},
  };
  // One folder holds all cases; each writes its own file name.
  TemporaryFolder folder;
  for (const TraceCase& c : cases) {
    Rules rules;
    rules.constraints = c.rules;
    numberRows(rules);
    writeFile(folder / c.name, c.content);
    // An empty input text previews the file with no input folder behind it.
    const PagePreview preview = previewPage(folder / c.name, rules, "");
    ASSERT_EQ(preview.trace.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const RuleTraceStep& got = preview.trace[i];
      const RuleTraceStep& want = c.expected[i];
      EXPECT_EQ(got.lineNumber, want.lineNumber) << c.what << " step " << i;
      EXPECT_EQ(got.constraintRow, want.constraintRow) << c.what << " step " << i;
      EXPECT_EQ(got.kind, want.kind) << c.what << " step " << i;
      EXPECT_EQ(got.before, want.before) << c.what << " step " << i;
      EXPECT_EQ(got.after, want.after) << c.what << " step " << i;
    }
  }
}

// The trace must tell the same story as the page: each line's last "after" (or the line itself
// when no rule changed it), trimmed, is the page's line. Random rules over a small alphabet make
// rules meet often, overlap and undo each other.
TEST(PreviewPage, TraceEndsInTheLinesOfThePage) {
  // A fixed seed keeps the rounds reproducible, so a failing round number can be rerun as is.
  std::mt19937 random(20261213);
  const std::string alphabet = " ab*[]/";
  // Returns between 0 and most characters from the alphabet.
  const auto text = [&](std::size_t most) {
    std::string out(random() % (most + 1), ' ');
    for (char& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  };
  TemporaryFolder folder;
  for (int round = 0; round < 200; ++round) {
    Rules rules;
    rules.settings = {"<P>", "<HTML>", "</HTML>", "index.htm"};
    for (int i = 0; i < 4; ++i) {
      const auto type = static_cast<std::int64_t>(1 + random() % 4);
      // One rule in four ends at the end of the line.
      std::string end = random() % 4 == 0 ? "(EOL)" : text(2);
      rules.constraints.push_back(
          constraintRow("GEN", type, text(2), std::move(end), text(2), text(2), random() % 2 == 0));
    }
    numberRows(rules);
    std::vector<std::string> lines;
    std::string content;
    for (int i = 0; i < 6; ++i) {
      lines.push_back(text(12));
      content += lines.back() + "\n";
    }
    writeFile(folder / "r.log", content);
    const PagePreview preview = previewPage(folder / "r.log", rules, "");
    std::vector<std::string> last = lines;
    for (const RuleTraceStep& step : preview.trace) {
      // Replays the trace: each step must start from the line as earlier steps left it.
      ASSERT_EQ(step.before, last[static_cast<std::size_t>(step.lineNumber - 1)]) << round;
      last[static_cast<std::size_t>(step.lineNumber - 1)] = step.after;
    }
    // The page of a .log file with no FileTypes row: the header, each nonempty trimmed line
    // followed by the line end, then the footer; empty lines are dropped.
    std::string expected = "<HTML>\r\n";
    for (const std::string& line : last) {
      const std::string_view trimmed = trimSpaces(line);
      if (!trimmed.empty()) expected += std::string(trimmed) + "<P>\r\n";
    }
    expected += "</HTML>\r\n";
    ASSERT_EQ(preview.html, expected) << "round " << round;
  }
}

// The rules meet a line as a run hands it to them: decoded and escaped as the options say.
TEST(PreviewPage, TraceShowsLinesAsTheOptionsPreparedThem) {
  Rules rules;
  rules.options.escapeText = true;
  rules.options.inputEncoding = InputEncoding::Latin1;
  rules.constraints = {constraintRow("GEN", 1, "&lt;", "LT")};
  numberRows(rules);
  TemporaryFolder folder;
  // The Latin-1 byte \xE9 must reach the rule decoded to UTF-8, and '<' must reach it escaped, so
  // the rule's "&lt;" matches.
  writeFile(folder / "a.txt", "caf\xE9 < 1\n");
  const PagePreview preview = previewPage(folder / "a.txt", rules, "");
  ASSERT_EQ(preview.trace.size(), 1u);
  EXPECT_EQ(preview.trace[0].before, "caf\xC3\xA9 &lt; 1");
  EXPECT_EQ(preview.trace[0].after, "caf\xC3\xA9 LT 1");
}

// "Try it on:" must show what a run writes: the changes of one line are those the preview of a
// file holding that line traces, whatever rules of which types come before.
TEST(TryRulesOnLine, ChangesAreThoseOfARun) {
  std::mt19937 random(20261214);
  const std::string alphabet = " ab<>*[]/";
  const auto text = [&](std::size_t most) {
    std::string out(random() % (most + 1), ' ');
    for (char& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  };
  // Lower-case "log" is among the types so that rows whose FileType differs only in case are
  // covered.
  const std::array<const char*, 4> fileTypes{"GEN", "LOG", "TXT", "log"};
  TemporaryFolder folder;
  for (int round = 0; round < 200; ++round) {
    Rules rules;
    rules.options.escapeText = random() % 2 == 0;
    for (int i = 0; i < 5; ++i) {
      const auto type = static_cast<std::int64_t>(1 + random() % 4);
      std::string end = random() % 4 == 0 ? "(EOL)" : text(2);
      rules.constraints.push_back(constraintRow(fileTypes[random() % fileTypes.size()],
                                                type,
                                                text(2),
                                                std::move(end),
                                                text(2),
                                                text(2),
                                                random() % 2 == 0));
    }
    numberRows(rules);
    const std::string line = text(12);
    writeFile(folder / "r.log", line + "\n");
    const PagePreview preview = previewPage(folder / "r.log", rules, "");
    // "LOG" is the type the previewed r.log file gets, so both calls must meet the same rules.
    const LineTrial trial = tryRulesOnLine(rules, "LOG", line);
    ASSERT_EQ(trial.changes.size(), preview.trace.size()) << round;
    for (std::size_t i = 0; i < trial.changes.size(); ++i) {
      EXPECT_EQ(trial.changes[i].constraintRow, preview.trace[i].constraintRow) << round;
      EXPECT_EQ(trial.changes[i].before, preview.trace[i].before) << round;
      EXPECT_EQ(trial.changes[i].after, preview.trace[i].after) << round;
    }
    // With no change, the result is the prepared line itself.
    EXPECT_EQ(trial.result, trial.changes.empty() ? trial.line : trial.changes.back().after);
  }
}

TEST(TryRulesOnLine, AnEarlierRuleChangesTheLineFirst) {
  Rules rules;
  rules.constraints = {constraintRow("GEN", 1, "<", "&lt;"),
                       constraintRow("DOC", 1, "b", "X"),
                       constraintRow("TXT", 1, "<b>", "<STRONG>")};
  numberRows(rules);
  // Row 1 turns "<b>bold</b>" into "&lt;b>bold&lt;/b>", so row 3's "<b>" no longer matches, and
  // the DOC row does not apply to TXT. That leaves one change, from row 1.
  const LineTrial trial = tryRulesOnLine(rules, "TXT", "<b>bold</b>");
  EXPECT_EQ(trial.line, "<b>bold</b>");
  ASSERT_EQ(trial.changes.size(), 1u);
  EXPECT_EQ(trial.changes[0].constraintRow, 1);
  EXPECT_EQ(trial.result, "&lt;b>bold&lt;/b>");
}

// why is nullopt when some file can meet a rule naming this FileType.
struct NoFileCase {
  const char* fileType;
  std::optional<std::string> why;
};

TEST(WhyRuleMeetsNoFile, NamesTheFileTypesNoFileHas) {
  Rules rules;
  rules.fileTypes = {{"TXT", 0, "", "", ""}, {"*.md", 0, "", "", ""}, {"txt", 0, "", "", ""}};
  const std::vector<NoFileCase> cases = {
      {"TXT", std::nullopt},
      {"GEN", std::nullopt},
      {"LOG", std::nullopt},  // no FileTypes row, but .log files still meet their rules
      {"*.md", std::nullopt},
      {"*.LOG",
       "no file type '*.LOG': a pattern is a file type only as the Identifier of a FileTypes row, "
       "and no row has it"},
      {"MD",
       "no file type 'MD': its files take the FileTypes row '*.md', so a rule for them names "
       "'*.md'"},
      {"txt", "no file type 'txt': extensions are compared in upper case"},
      {"*.txt", "no file type '*.txt': extensions are compared in upper case"},
      {"", "no file type: a rule without one applies to no file"},
  };
  for (const NoFileCase& c : cases) {
    EXPECT_EQ(whyRuleMeetsNoFile(rules, c.fileType), c.why) << c.fileType;
  }
  // As in the starter rules: "*" takes every file without a row of its own.
  rules.fileTypes.push_back({"*", 0, "", "", ""});
  // With "*" present, an extension with no row of its own is taken by "*", so its name no longer
  // meets a file.
  EXPECT_EQ(
      whyRuleMeetsNoFile(rules, "LOG"),
      "no file type 'LOG': its files take the FileTypes row '*', so a rule for them names '*'");
  EXPECT_EQ(whyRuleMeetsNoFile(rules, "TXT"), std::nullopt);
}

// The rules meet a Markdown file's lines as written, escaped or not: so does the line tried.
TEST(TryRulesOnLine, MarkdownLinesMeetTheRulesAsWritten) {
  // MarkdownTypes naming the pattern row, or the extension its files have.
  for (const char* markdownTypes : {"*.MD", "md"}) {
    // Both spellings of MarkdownTypes must make .md files Markdown.
    SCOPED_TRACE(markdownTypes);
    Rules rules;
    rules.options.escapeText = true;
    rules.options.markdownTypes = markdownTypes;
    rules.fileTypes = {{"*.MD", 0, "", "", ""}};
    rules.constraints = {constraintRow("*.MD", 1, "<kbd>", "`")};
    numberRows(rules);
    TemporaryFolder folder;
    writeFile(folder / "a.md", "press <kbd>\n");
    const PagePreview preview = previewPage(folder / "a.md", rules, "");
    // Despite escapeText, the preview and the trial both see "<kbd>" as written, so the rule
    // matches in both.
    const LineTrial trial = tryRulesOnLine(rules, "*.MD", "press <kbd>");
    EXPECT_EQ(trial.line, "press <kbd>");
    ASSERT_EQ(trial.changes.size(), 1u);
    ASSERT_EQ(preview.trace.size(), 1u);
    EXPECT_EQ(trial.changes[0].before, preview.trace[0].before);
    EXPECT_EQ(trial.changes[0].after, preview.trace[0].after);
    // A text file's line is escaped before the rules see it.
    EXPECT_EQ(tryRulesOnLine(rules, "TXT", "press <kbd>").line, "press &lt;kbd&gt;");
  }
}

TEST(PreviewPage, UnreadableFileThrowsNamingIt) {
  TemporaryFolder folder;
  const fs::path missing = folder / "missing.txt";
  // The result is discarded; only the throw matters, and reaching FAIL means nothing was thrown.
  try {
    static_cast<void>(previewPage(missing, sampleRules(), ""));
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message must contain the full path of the missing file.
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace loomwick::engine
