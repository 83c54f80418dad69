/*
 * Tests the command-line parser through `parse`, which puts a program name before the given words,
 * calls parseCommandLine and keeps either the resulting Options or the UsageError text. Each test
 * then checks the fields of Options, the variant form the session took, or the exact refusal text.
 * The last test checks the help text against the usage text, which must open it.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace loomwick::cli {
namespace {

// Runs the parser on the words after the program's name; the UsageError text, or "" when none.
struct Parse {
  Options options;
  std::string error;
};

// An empty `error` means parsing succeeded, so tests assert success by comparing with "". When a
// UsageError is thrown, `options` keeps its defaults.
Parse parse(std::initializer_list<const char*> words) {
  std::vector<const char*> argv{"loomwick-cli"};
  argv.insert(argv.end(), words);
  Parse result;
  try {
    // argc counts the program name too: parse({"-q"}) passes argc 2 with argv {"loomwick-cli",
    // "-q"}.
    result.options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  } catch (const UsageError& e) {
    result.error = e.text;
  }
  return result;
}

// Shows the session in one string for comparison: the text form as given, or "(folders)" when
// --input and --output filled the other form, so a wrong form shows up as a mismatch.
std::string sessionText(const Options& options) {
  const auto* text = std::get_if<std::string>(&options.session);
  return text ? *text : "(folders)";
}

struct SessionCase {
  std::initializer_list<const char*> words;
  std::string session;
};

TEST(CommandLine, JoinsTheSessionWordsBySingleSpaces) {
  // The values of options, such as "2" after --jobs, are not session words, while words after "--"
  // are, even if they start with dashes. An empty word still adds its separating space, so {"-",
  // ""} gives "- ". No words at all give empty text, not an error.
  const SessionCase cases[] = {
      {{"in,out"}, "in,out"},
      {{"in,", "out"}, "in, out"},
      {{"in", ",", "out", "x"}, "in , out x"},
      {{"--quiet", "in,", "--jobs", "2", "out"}, "in, out"},
      {{"--", "--rules", "-q"}, "--rules -q"},
      {{"-", ""}, "- "},
      {{}, ""},
  };
  for (const SessionCase& c : cases) {
    const Parse result = parse(c.words);
    EXPECT_EQ(result.error, "") << c.session;
    EXPECT_EQ(sessionText(result.options), c.session);
  }
}

TEST(CommandLine, ReadsOptionsInEitherSpellingAndTheLastOfARepeat) {
  const Parse result = parse({"-q", "--rules=a.mdb", "--rules", "b.mdb", "--jobs", "4", "i,o"});
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(result.options.quiet);
  EXPECT_EQ(result.options.rules, std::filesystem::path("b.mdb"));
  EXPECT_EQ(result.options.jobs, 4U);
  // Leaving --jobs out gives 0, although an explicit "--jobs 0" is refused below.
  EXPECT_EQ(parse({"i,o"}).options.jobs, 0U) << "no --jobs: one per core";
  EXPECT_FALSE(parse({"i,o"}).options.rules.has_value());
}

TEST(CommandLine, TakesTheFoldersApartWithTheirSeparator) {
  const Parse result = parse({"--input", "a,b", "--output", "c d/"});
  ASSERT_EQ(result.error, "");
  const auto* folders = std::get_if<engine::SessionFolders>(&result.options.session);
  ASSERT_NE(folders, nullptr);
  // The comma in "a,b" does not split the --input value here, and a slash is added where it is
  // missing: "a,b" becomes "a,b/" while "c d/" stays as it is.
  EXPECT_EQ(*folders, (engine::SessionFolders{"a,b/", "c d/"}));
}

// --watch goes with every option of a run that writes, and with no other task.
TEST(CommandLine, WatchesARunThatWrites) {
  const Parse result = parse({"--watch",
                              "--clean",
                              "--check-links",
                              "--set",
                              "PageNames=full",
                              "--input",
                              "i",
                              "--output",
                              "o"});
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(result.options.watch);
  EXPECT_FALSE(parse({"i,o"}).options.watch);
  const std::string refused =
      "--watch takes no --dry-run, --preview, --init-rules, --export-rules or --import-rules";
  // Each case pairs --watch with one task that is refused. The second word is streamed so that a
  // failure names its case.
  for (const std::initializer_list<const char*> words :
       {std::initializer_list<const char*>{"--watch", "--dry-run", "i,o"},
        {"--watch", "--preview", "f.txt"},
        {"--watch", "--init-rules", "n.mdb"},
        {"--watch", "--export-rules", "r.mdb", "r.toml"},
        {"--watch", "--import-rules", "r.toml", "r.mdb"}}) {
    EXPECT_EQ(parse(words).error, refused) << *(words.begin() + 1);
  }
}

TEST(CommandLine, AnswersHelpAndVersionBeforeCheckingTheRest) {
  EXPECT_TRUE(parse({"--help", "--jobs", "0"}).options.help);
  EXPECT_TRUE(parse({"-h"}).options.help);
  EXPECT_TRUE(parse({"--version", "--input", "x"}).options.version);
  // Help is answered before option values are checked (the --jobs 0 above), but an unknown option
  // is still refused.
  EXPECT_EQ(parse({"--help", "--bogus"}).error, "unknown option '--bogus'");
}

struct RefusedCase {
  std::initializer_list<const char*> words;
  std::string error;
};

TEST(CommandLine, RefusesWhatCannotBeFollowed) {
  // Numbers must be whole and between 1 and 256, so a leading space, a trailing letter or a sign
  // is refused with the word quoted as given.
  const RefusedCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"in,out", "-x"}, "unknown option '-x'"},
      {{"--jobs", "0"}, "--jobs needs a number from 1 to 256, not '0'"},
      {{"--jobs", "257"}, "--jobs needs a number from 1 to 256, not '257'"},
      {{"--jobs", "-1"}, "--jobs needs a number from 1 to 256, not '-1'"},
      {{"--jobs", "3x"}, "--jobs needs a number from 1 to 256, not '3x'"},
      {{"--jobs", " 3"}, "--jobs needs a number from 1 to 256, not ' 3'"},
      {{"--input", "in"}, "--input and --output go together"},
      {{"--output", "out"}, "--input and --output go together"},
      {{"--input", "", "--output", "out"}, "--input and --output need a folder each"},
      {{"--input", "i", "--output", "o", "i,o"},
       "give the folders either as --input and --output or as SESSION, not both"},
      {{"--init-rules", "n.mdb", "--rules", "r.mdb"},
       "--init-rules takes no session and no --rules"},
      {{"--init-rules", "n.mdb", "i,o"}, "--init-rules takes no session and no --rules"},
      {{"--init-rules", "n.mdb", "--input", "i", "--output", "o"},
       "--init-rules takes no session and no --rules"},
  };
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(parse(c.words).error, c.error);
  }
  // Only a refusal is required here, not its exact text.
  EXPECT_NE(parse({"--rules"}).error, "") << "an option without its value";
}

TEST(CommandLine, HelpListsEveryOptionAndExitStatus) {
  const std::string help = helpText();
  // The padded "  0  " to "  2  " entries stand for the lines describing the exit statuses.
  for (const char* text : {"usage: loomwick-cli",
                           "--rules FILE",
                           "--jobs N",
                           "-q,--quiet",
                           "--input DIR",
                           "--output DIR",
                           "--init-rules FILE",
                           "--version",
                           "--watch",
                           "SESSION",
                           "  0  ",
                           "  1  ",
                           "  2  "}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(help.find(usageText()), 0U) << "the usage lines open the help";
}

}  // namespace
}  // namespace loomwick::cli
