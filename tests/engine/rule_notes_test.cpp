#include "loomwick/engine/detail/rule_notes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loomwick/engine/detail/page.h"
#include "loomwick/testing/constraint_row.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

using loomwick::testing::constraintRow;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

struct ReachCase {
  const char* label;
  std::vector<std::string> identifiers;  // of the FileTypes rows
  std::optional<std::string> fileType;   // of the one Constraints row
  std::vector<std::string> files;        // the run's files
  // Empty: no warning; else a piece of the warning ("did you mean 'TXT'?").
  std::string warning;
};

const ReachCase kReachCases[] = {
    {"identifier_in_upper_case", {"TXT"}, "TXT", {}, ""},
    {"lower_case_identifier_met_by_upper_key", {"txt"}, "TXT", {}, ""},
    {"lower_case_file_type", {"TXT"}, "txt", {"a.txt"}, "did you mean 'TXT'?"},
    {"lower_case_both", {"txt"}, "txt", {"a.txt"}, "did you mean 'TXT'?"},
    {"general", {}, "GEN", {}, ""},
    {"general_in_lower_case", {}, "gen", {"a.txt"}, "did you mean 'GEN'?"},
    {"pattern_as_written", {"*.conf"}, "*.conf", {}, ""},
    {"pattern_in_other_case",
     {"*.conf"},
     "*.CONF",
     {"a.conf"},
     "included (did you mean '*.conf'?)"},
    {"key_of_a_file_a_pattern_finds", {"*.conf"}, "CONF", {"a.conf"}, "did you mean '*.conf'?"},
    {"key_of_an_untyped_file", {"TXT"}, "README", {"README", "a.txt"}, ""},
    {"key_of_an_untyped_name_ending", {}, "MD", {"notes.md"}, ""},
    {"key_of_a_file_not_in_the_run", {"TXT"}, "README", {"a.txt"}, "names no file type"},
    {"near_an_untyped_key", {}, "READMY", {"README"}, "did you mean 'README'?"},
    {"trailing_space", {"TXT"}, "TXT ", {"a.txt"}, "did you mean 'TXT'?"},
    {"nothing_near", {"TXT"}, "ZIP", {"a.txt"}, "a FileTypes row with Identifier 'ZIP'"},
    {"no_value", {"TXT"}, std::nullopt, {"a.txt"}, "has no FileType"},
    {"empty_met_by_no_empty_key", {"TXT"}, "", {"a."}, "has no FileType"},
};

class UnreachableRuleRows : public ::testing::TestWithParam<ReachCase> {};

// A row is warned about exactly when it names no file type, and then the rules really give it to
// none of the run's files.
TEST_P(UnreachableRuleRows, WarnsOfRowsNoFileCanMeet) {
  const ReachCase& c = GetParam();
  Rules rules;
  for (const std::string& identifier : c.identifiers)
    rules.fileTypes.push_back({identifier, 0, "", "", ""});
  Constraint row = constraintRow("", 1, "a", "b");
  row.fileType = c.fileType;
  row.rowNumber = 3;
  rules.constraints = {row};
  UnreachableRules unreachable(rules);
  for (const std::string& file : c.files) unreachable.sawFile(rules.fileTypeOf(file));
  const std::vector<std::string> warnings = unreachable.warnings();
  if (c.warning.empty()) {
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return;
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("constraint row 3 has ")) << warnings[0];
  EXPECT_NE(warnings[0].find("applies to no file"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  for (const std::string& file : c.files) {
    EXPECT_TRUE(prepareRules(rules, rules.fileTypeOf(file).ruleKey).empty()) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(RuleNotes, UnreachableRuleRows, ::testing::ValuesIn(kReachCases),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(UnreachableRuleRowsTogether, OneWarningPerRowInTableOrder) {
  Rules rules;
  rules.fileTypes = {{"TXT", 0, "", "", ""}};
  rules.constraints = {constraintRow("txt", 1, "a", "b"),
                       constraintRow("TXT", 1, "a", "b"),
                       constraintRow("ZIP", 1, "a", "b")};
  for (std::size_t i = 0; i < rules.constraints.size(); ++i) {
    rules.constraints[i].rowNumber = static_cast<std::int64_t>(i + 1);
  }
  UnreachableRules unreachable(rules);
  for (int i = 0; i < 3; ++i) unreachable.sawFile(rules.fileTypeOf("a.txt"));
  const std::vector<std::string> warnings = unreachable.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("constraint row 1 has FileType 'txt'")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("constraint row 3 has FileType 'ZIP'")) << warnings[1];
}

// Only a rule that leaves a line other than it found it counts as having changed one: finding its
// text is not enough.
TEST(RuleChangesOfAConversion, MarksTheRowsThatChangedALine) {
  struct Row {
    Constraint row;
    bool changes;
  };
  const std::vector<Row> rows = {
      {constraintRow("TXT", 1, "cat", "dog"), true},
      {constraintRow("TXT", 1, "keep", "keep"), false},
      {constraintRow("GEN", 1, "absent", "x"), false},
      {constraintRow("TXT", 2, "<!--", "-->"), false},           // begins, never ends
      {constraintRow("TXT", 2, "#", "(EOL)"), true},             // removes a comment
      {constraintRow("TXT", 2, "//", "(EOL)"), false},           // trims, after the row above
      {constraintRow("TXT", 3, "*", "*", "<B>", "</B>"), true},  // on a line already rewritten
      {constraintRow("TXT", 4, "----", "----"), false},          // a header line put back as it was
      {constraintRow("TXT", 4, "====", "<HR>"), true},
      {constraintRow("TXT", 9, "cat", "x"), false},
      {constraintRow("DOC", 1, "cat", "x"), false},
  };
  Rules rules;
  rules.fileTypes = {{"TXT", 0, "", "", ""}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rules.constraints.push_back(rows[i].row);
    rules.constraints.back().rowNumber = static_cast<std::int64_t>(i + 1);
  }
  TemporaryFolder folder;
  writeFile(folder / "a.txt",
            "the cat keeps <!-- open\n  spaced   \nx # comment\nthe cat is *bold*\n----\n====\n");
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced);
    RuleChanges changes(rules);
    PageConverter converter(rules);
    converter.recordChanges(&changes);
    if (traced) converter.traceRules([](auto&&...) {});
    StringSink page;
    static_cast<void>(converter.convert(folder / "a.txt", "a.txt", page, [](RunMessage) {}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(changes.changed(rules.constraints[i]), rows[i].changes) << "row " << i + 1;
    }
  }
}

// Converters on several threads share one record; what it says does not depend on which
// converted what.
TEST(RuleChangesOfAConversion, ConvertersOnThreadsShareOneRecord) {
  Rules rules;
  rules.fileTypes = {{"TXT", 0, "", "", ""}};
  for (int i = 0; i < 40; ++i) {
    rules.constraints.push_back(constraintRow("TXT", 1, "w" + std::to_string(i) + ".", "x"));
    rules.constraints.back().rowNumber = i + 1;
  }
  // Changes nothing, but each line it meets says so already: not listed.
  rules.constraints.push_back(constraintRow("TXT", 9, "w0.", "x"));
  rules.constraints.back().rowNumber = 41;
  TemporaryFolder folder;
  for (int f = 0; f < 8; ++f) {
    std::string text;
    // File f holds the words of the rows f, f + 8, f + 16, ... but not of the rows from 32 on.
    for (int i = f; i < 32; i += 8) text += "w" + std::to_string(i) + ". ";
    writeFile(folder / ("f" + std::to_string(f) + ".txt"), text + "\n");
  }
  RuleChanges changes(rules);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      PageConverter converter(rules);
      converter.recordChanges(&changes);
      for (int f = t; f < 8; f += 4) {
        const std::string name = "f" + std::to_string(f) + ".txt";
        DiscardingSink nowhere;
        static_cast<void>(converter.convert(folder / name, name, nowhere, [](RunMessage) {}));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> notices = changes.unchangedNotices(rules, 8, 0);
  ASSERT_EQ(notices.size(), 8u);
  EXPECT_EQ(notices[0],
            "constraint row 33 (FileType 'TXT', Type 1 SearchAndReplace, search text 'w32.') "
            "changed no line in this run");
}

}  // namespace
}  // namespace loomwick::engine
