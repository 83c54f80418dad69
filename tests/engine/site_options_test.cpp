/*
 * Checks the site options end to end: how setSiteOption reads an ID and a value into SiteOptions,
 * how file-type patterns match names, how Rules::fileTypeOf picks a row, how PageConverter shapes
 * one page and reports messages, how writeIndexPage fills and orders entries, and how runSession
 * names pages and warns across a whole run. The page tests write a file into a TemporaryFolder,
 * convert it into a StringSink and compare the exact bytes, with CRLF line ends and the Header and
 * Footer around the lines. The run tests build six input files per fixture and pass the rules to
 * the session through RunOptions::loadRules. They record every message through a RunObserver.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/index_page.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/templates.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/rules.h"
#include "loomwick/engine/run_summary.h"
#include "loomwick/engine/session.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// --- Reading the options ---------------------------------------------------------------------

struct OptionCase {
  // The id and value are passed to setSiteOption exactly as written, so each case can carry the
  // letter case and spaces it is testing.
  std::string id;
  std::string value;
  // Checks only the one field the case is about; the other fields are not looked at.
  std::function<bool(const SiteOptions&)> holds;
};

// Each case starts from a fresh default SiteOptions, so a setting from one case never carries into
// the next.
class SettingAnOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SettingAnOption, GivesTheChosenBehaviour) {
  const OptionCase& c = GetParam();
  SiteOptions options;
  // An unlisted value throws Error (see AValueNotListedNamesTheOptionAndTheValue), so a case that
  // fails to parse shows up as an exception, not as a false predicate.
  setSiteOption(options, c.id, c.value);
  // The streamed id and value name the failing case in the report.
  EXPECT_TRUE(c.holds(options)) << c.id << "=" << c.value;
}

// An empty PageNames value gives Short and an empty TitleTemplate gives the classic template, so
// an empty value is read as the option's default rather than refused. MarkdownTypes is trimmed but
// keeps its letter case.
INSTANTIATE_TEST_SUITE_P(
    SiteOptions, SettingAnOption,
    ::testing::Values(
        OptionCase{"PageNames",
                   "full",
                   [](const SiteOptions& o) { return o.pageNames == PageNaming::Full; }},
        // IDs and listed values ignore ASCII case, and values the spaces around them.
        OptionCase{"pagenames",
                   " FULL ",
                   [](const SiteOptions& o) { return o.pageNames == PageNaming::Full; }},
        OptionCase{
            "PageNames", "", [](const SiteOptions& o) { return o.pageNames == PageNaming::Short; }},
        OptionCase{"EscapeText", "yes", [](const SiteOptions& o) { return o.escapeText; }},
        OptionCase{"EscapeText", "no", [](const SiteOptions& o) { return !o.escapeText; }},
        OptionCase{"Layout", "keep", [](const SiteOptions& o) { return o.keepLayout; }},
        OptionCase{"InputEncoding",
                   "latin-1",
                   [](const SiteOptions& o) { return o.inputEncoding == InputEncoding::Latin1; }},
        OptionCase{
            "InputEncoding",
            "Windows-1252",
            [](const SiteOptions& o) { return o.inputEncoding == InputEncoding::Windows1252; }},
        OptionCase{"InputEncoding",
                   "auto",
                   [](const SiteOptions& o) { return o.inputEncoding == InputEncoding::Auto; }},
        OptionCase{"InputEncoding",
                   "utf-8",
                   [](const SiteOptions& o) { return o.inputEncoding == InputEncoding::Utf8; }},
        // Templates are taken as they are, spaces included; empty means the classic one.
        OptionCase{"TitleTemplate",
                   " <H1>{title}</H1> ",
                   [](const SiteOptions& o) { return o.titleTemplate == " <H1>{title}</H1> "; }},
        OptionCase{
            "TitleTemplate",
            "",
            [](const SiteOptions& o) { return o.titleTemplate == "<TITLE>{title}</TITLE>"; }},
        OptionCase{"IndexEntry",
                   "<LI>{title}</LI>",
                   [](const SiteOptions& o) { return o.indexEntry == "<LI>{title}</LI>"; }},
        OptionCase{"IndexSort",
                   "title",
                   [](const SiteOptions& o) { return o.indexSort == IndexOrder::Title; }},
        OptionCase{"Subfolders",
                   "mirror",
                   [](const SiteOptions& o) { return o.subfolders == SubfolderHandling::Mirror; }},
        OptionCase{"Binary",
                   "copy",
                   [](const SiteOptions& o) { return o.binary == BinaryHandling::Copy; }},
        OptionCase{"Binary",
                   "skip",
                   [](const SiteOptions& o) { return o.binary == BinaryHandling::Skip; }},
        OptionCase{"Placeholders", "yes", [](const SiteOptions& o) { return o.placeholders; }},
        OptionCase{
            "LineEnds", "LF", [](const SiteOptions& o) { return o.lineEnds == LineEnding::Lf; }},
        OptionCase{"MarkdownTypes",
                   " *.MD;*.MARKDOWN ",
                   [](const SiteOptions& o) { return o.markdownTypes == "*.MD;*.MARKDOWN"; }},
        OptionCase{"Autolink", "yes", [](const SiteOptions& o) { return o.autolink; }}));

// Feeds each table row's defaultValue back through setSiteOption and compares the result, field by
// field, with a default-constructed SiteOptions. The table and the struct's initialisers must
// therefore agree.
TEST(SiteOptions, DefaultsAreTheFirstValueOfEachOption) {
  SiteOptions fromDefaults;
  for (const SiteOptionInfo& option : kSiteOptions) {
    setSiteOption(fromDefaults, option.id, option.defaultValue);
    // An option with no listed values has nothing to compare here. For a listed option, the
    // default must be the first entry.
    if (!option.values.empty()) {
      EXPECT_EQ(option.values.front(), option.defaultValue);
    }
  }
  // Each SiteOptions field is compared by hand. A field added to the struct needs its own line
  // here, or a mismatch between the table and the initialiser would go unnoticed.
  const SiteOptions classic;
  EXPECT_EQ(fromDefaults.pageNames, classic.pageNames);
  EXPECT_EQ(fromDefaults.escapeText, classic.escapeText);
  EXPECT_EQ(fromDefaults.keepLayout, classic.keepLayout);
  EXPECT_EQ(fromDefaults.inputEncoding, classic.inputEncoding);
  EXPECT_EQ(fromDefaults.titleTemplate, classic.titleTemplate);
  EXPECT_EQ(fromDefaults.indexEntry, classic.indexEntry);
  EXPECT_EQ(fromDefaults.indexSort, classic.indexSort);
  EXPECT_EQ(fromDefaults.subfolders, classic.subfolders);
  EXPECT_EQ(fromDefaults.binary, classic.binary);
  EXPECT_EQ(fromDefaults.placeholders, classic.placeholders);
  EXPECT_EQ(fromDefaults.lineEnds, classic.lineEnds);
  EXPECT_EQ(fromDefaults.markdownTypes, classic.markdownTypes);
  EXPECT_EQ(fromDefaults.autolink, classic.autolink);
}

// Each value is close to a listed one but not equal to it (for example 'utf8' for 'utf-8' and
// 'true' for 'yes'), so near spellings must be refused.
TEST(SiteOptions, AValueNotListedNamesTheOptionAndTheValue) {
  for (const auto& [id, value] :
       std::vector<std::pair<std::string, std::string>>{{"PageNames", "long"},
                                                        {"EscapeText", "true"},
                                                        {"InputEncoding", "utf8"},
                                                        {"Layout", "kept"},
                                                        {"IndexSort", "date"}}) {
    SiteOptions options;
    try {
      setSiteOption(options, id, value);
      // Reaching this line means no Error was thrown.
      ADD_FAILURE() << id << "=" << value << " was taken";
    } catch (const Error& e) {
      const std::string message = e.what();
      // The message must contain the option ID and the value wrapped in single quotes, for example
      // 'long' for PageNames=long.
      EXPECT_NE(message.find(id), std::string::npos) << message;
      EXPECT_NE(message.find("'" + value + "'"), std::string::npos) << message;
    }
  }
  SiteOptions options;
  // An unknown ID, here 'PageName' without its final s, is refused as well.
  EXPECT_THROW(setSiteOption(options, "PageName", "full"), Error);
}

// Fields are replaced in one left-to-right pass over the template. Text inserted for one field is
// not scanned again.
TEST(SiteOptions, TemplatesReplaceEachPlaceholderOnceFromTheLeft) {
  const std::vector<TemplateField> fields{{"{title}", "a {page} b"}, {"{page}", "p.html"}};
  // {page} becomes p.html and {title} becomes 'a {page} b'. The {page} inside that inserted text
  // stays literal.
  EXPECT_EQ(expandTemplate("<A HREF=\"{page}\">{title}</A>", fields),
            "<A HREF=\"p.html\">a {page} b</A>");
  // The first '{' of '{{title}}' starts no field and is copied, and then '{title}' matches. '{x}'
  // names no field, and the lone trailing '{' stays as text.
  EXPECT_EQ(expandTemplate("{{title}} {x} {", fields), "{a {page} b} {x} {");
  EXPECT_EQ(expandTemplate("", fields), "");
}

// --- File types by pattern -------------------------------------------------------------------

struct PatternCase {
  std::string pattern;
  std::string name;
  // The result expected from matchesFileTypePattern(pattern, name).
  bool matches;
};

class FileTypePatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FileTypePatterns, MatchTheWholeNameIgnoringAsciiCase) {
  const PatternCase& c = GetParam();
  // Streaming the pattern and name makes a failing case name itself.
  EXPECT_EQ(matchesFileTypePattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// The pattern must cover the whole name: '*.TXT' fails on 'notes.txt.bak' and 'NEWS*' fails on
// 'OLDNEWS'. '*' matches the empty name, while '?' needs exactly one byte. '*a*b*c' fails on
// 'abcab' because the name must end in c.
INSTANTIATE_TEST_SUITE_P(
    Rules, FileTypePatterns,
    ::testing::Values(PatternCase{"*.TXT", "python3.11-LICENSE.txt", true},
                      PatternCase{"*.TXT", "notes.txt.bak", false},
                      PatternCase{"NEWS*", "NEWS", true}, PatternCase{"NEWS*", "news.Debian", true},
                      PatternCase{"NEWS*", "OLDNEWS", false},
                      PatternCase{"*CHANGELOG*", "changelog.Debian.gz", true},
                      PatternCase{"*CHANGELOG*", "CHANGES", false}, PatternCase{"*", "", true},
                      PatternCase{"*", "GFDL-1.2", true}, PatternCase{"?", "a", true},
                      PatternCase{"?", "", false}, PatternCase{"GFDL-?.?", "GFDL-1.2", true},
                      PatternCase{"*a*b*c", "xaxbxbxc", true},
                      PatternCase{"*a*b*c", "abcab", false},
                      // Letter case is ASCII only: other bytes must be equal.
                      PatternCase{"\xc3\x89*", "\xc3\xa9t\xc3\xa9", false},
                      PatternCase{"\xc3\xa9*", "\xc3\xa9T\xc3\xa9", true}));

// The plain recursive reading of "*" and "?", for comparison on many small cases.
bool modelMatch(std::string_view pattern, std::string_view name) {
  // An empty pattern matches only an empty name.
  if (pattern.empty()) return name.empty();
  // A '*' either matches nothing (it is dropped) or takes one more name byte and stays. Trying
  // both branches costs exponential time, so the model is only run on short strings.
  if (pattern.front() == '*') {
    return modelMatch(pattern.substr(1), name) ||
           (!name.empty() && modelMatch(pattern, name.substr(1)));
  }
  // Any other pattern byte needs a name byte to match.
  if (name.empty()) return false;
  // Folds A-Z to a-z by adding 32. Every other byte, non-ASCII included, is compared as it is.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // '?' matches any one byte; otherwise the folded bytes must be equal.
  return (pattern.front() == '?' || fold(pattern.front()) == fold(name.front())) &&
         modelMatch(pattern.substr(1), name.substr(1));
}

// Compares the engine's matcher with modelMatch on 20000 random pattern and name pairs.
TEST(FileTypePatternsModel, AgreeWithTheRecursiveReadingOnSmallCases) {
  // A fixed seed draws the same cases on every run, so a failure can be repeated.
  std::mt19937 random(20261213);
  // Both alphabets mix the two letter cases and '.', and patterns add '*' and '?', so folding and
  // wildcard backtracking are both exercised.
  const std::string_view patternBytes = "*?aAb.";
  const std::string_view nameBytes = "aAbB.";
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    std::string name;
    // Patterns get 0 to 6 bytes and names 0 to 8. This keeps the recursive model quick and
    // includes the empty pattern and the empty name.
    for (auto n = random() % 7; n > 0; --n) pattern += patternBytes[random() % patternBytes.size()];
    for (auto n = random() % 9; n > 0; --n) name += nameBytes[random() % nameBytes.size()];
    // ASSERT stops at the first disagreement and prints both strings.
    ASSERT_EQ(matchesFileTypePattern(pattern, name), modelMatch(pattern, name))
        << "pattern '" << pattern << "' name '" << name << "'";
  }
}

// Holds one plain key, 'TXT', and four patterns. The last field of each row is its group. '*.LOG'
// comes after '*', so it can never be reached.
Rules patternRules() {
  Rules rules;
  rules.fileTypes = {{"TXT", 2, "", "", "EXACT"},
                     {"*.TXT", 1, "", "", "TEXT"},
                     {"NEWS*", 1, "", "", "NEWS"},
                     {"*", 0, "", "", "OTHER"},
                     {"*.LOG", 1, "", "", "NEVER"}};
  return rules;
}

TEST(FileTypeLookup, ExactKeyFirstThenTheFirstMatchingPatternInTableOrder) {
  const Rules rules = patternRules();
  struct Case {
    std::string name;
    std::string group;
    std::string ruleKey;
  };
  // 'notes.txt' takes the exact key TXT even though '*.TXT' also matches it. 'boot.log' meets '*'
  // before '*.LOG' in table order, so it lands in OTHER.
  for (const Case& c : std::vector<Case>{{"notes.txt", "EXACT", "TXT"},
                                         {"python3.11-LICENSE.txt", "TEXT", "*.TXT"},
                                         {"NEWS", "NEWS", "NEWS*"},
                                         {"news.Debian", "NEWS", "NEWS*"},
                                         {"GFDL-1.2", "OTHER", "*"},
                                         {"boot.log", "OTHER", "*"}}) {
    // ruleKey reports which key or pattern picked the row, spelled as in the table.
    const FileTypeMatch match = rules.fileTypeOf(c.name);
    ASSERT_NE(match.row, nullptr) << c.name;
    EXPECT_EQ(match.row->groupId, c.group) << c.name;
    EXPECT_EQ(match.ruleKey, c.ruleKey) << c.name;
  }
}

// With only plain keys, lookup goes by the extension with its letter case ignored: 'a.TXT' finds
// the row keyed 'txt'.
TEST(FileTypeLookup, WithoutPatternsOnlyTheExactKeyCounts) {
  Rules rules;
  rules.fileTypes = {{"txt", 1, "", "", "TEXT"}};
  const FileTypeMatch typed = rules.fileTypeOf("a.TXT");
  EXPECT_EQ(typed.row, &rules.fileTypes[0]);
  // ruleKey is the upper-cased extension, not the row's own spelling 'txt'.
  EXPECT_EQ(typed.ruleKey, "TXT");
  // With no matching row, row is null, yet key and ruleKey still carry the upper-cased extension
  // 'LOG'.
  const FileTypeMatch untyped = rules.fileTypeOf("a.log");
  EXPECT_EQ(untyped.row, nullptr);
  EXPECT_EQ(untyped.key, "LOG");
  EXPECT_EQ(untyped.ruleKey, "LOG");
}

// --- Pages under the options -----------------------------------------------------------------

Constraint rule(std::string fileType, std::int64_t type, std::string search, std::string replace,
                std::int64_t rowNumber) {
  // Sets rFirst and rLast to a single space and turns on case-sensitive matching. The tests only
  // vary the file type, type, search and replace strings, and row number.
  Constraint c;
  c.fileType = std::move(fileType);
  c.type = type;
  c.searchString = std::move(search);
  c.replaceString = std::move(replace);
  c.rFirst = " ";
  c.rLast = " ";
  c.caseSensitive = true;
  c.rowNumber = rowNumber;
  return c;
}

struct PageCase {
  std::string name;
  std::string option;
  std::string value;
  std::string fileName;
  std::string content;
  std::string lines;  // the page between Header and Footer
  // The title convert should return; empty means the file's path is expected instead.
  std::string title;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PageOptions : public ::testing::TestWithParam<PageCase> {
 protected:
  PageOptions() {
    // Going by the expected pages, '<P>' ends each line, and '<HTML>' and '</HTML>' open and close
    // the page.
    m_rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
    // '*.MD' is a pattern row, so 'x.md' reaches it only by matching the pattern.
    m_rules.fileTypes = {{"TXT", 1, "", "", "TEXT"}, {"*.MD", 2, "", "", "NOTES"}};
    // Rules see the text as the options left it: an escaped "<" and a decoded "é".
    m_rules.constraints = {rule("TXT", 1, "&lt;b&gt;", "<B>", 1),
                           rule("GEN", 1, "caf\xc3\xa9", "CAFE", 2),
                           rule("*.MD", 1, "md", "MD", 3)};
  }

  // Each test gets its own folder for its single input file.
  TemporaryFolder m_folder;
  Rules m_rules;
};

TEST_P(PageOptions, ShapeThePage) {
  const PageCase& c = GetParam();
  // An empty option leaves the defaults. The option is set before the converter is built, so the
  // converter sees it.
  if (!c.option.empty()) setSiteOption(m_rules.options, c.option, c.value);
  const fs::path path = m_folder / c.fileName;
  writeFile(path, c.content);
  PageConverter converter(m_rules);
  StringSink sink;
  std::vector<RunMessage> messages;
  // convert returns the page title and reports each message through the callback.
  const std::string title =
      converter.convert(path, c.fileName, sink, [&](RunMessage m) { messages.push_back(m); });
  // The Header and Footer each get their own CRLF around the lines.
  EXPECT_EQ(sink.text, "<HTML>\r\n" + c.lines + "</HTML>\r\n");
  EXPECT_EQ(title, c.title.empty() ? path.string() : c.title);
  // messages.front() is only evaluated when the expectation fails, that is, when messages is not
  // empty.
  EXPECT_TRUE(messages.empty()) << messages.front().text;
}

// classic: the first line becomes the title, spaces around 'a <b> & c' are cut, the empty line is
// dropped and the leading tab stays. escaped: escaping happens before the rules run, so the TXT
// rule finds '&lt;b&gt;' and writes '<B>'. kept: leading spaces stay, and blank or space-only
// lines become empty lines. latin1, windows1252 and autoKeepsUtf8: the GEN rule sees UTF-8 and
// turns the decoded word into CAFE. bytes: the byte is copied, so the rule never matches.
// autoDecodes: every byte is decoded, so the UTF-8 word grows to four bytes and the rule misses
// it.
INSTANTIATE_TEST_SUITE_P(
    SiteOptions, PageOptions,
    ::testing::Values(PageCase{"classic",
                               "",
                               "",
                               "a.txt",
                               "T <x>\r\n  a <b> & c  \r\n\r\n\tz\r\n",
                               "<TITLE>T <x></TITLE><P>\r\na <b> & c<P>\r\n\tz<P>\r\n",
                               "T <x>"},
                      PageCase{"escaped",
                               "EscapeText",
                               "yes",
                               "a.txt",
                               "T <x>\r\n  a <b> & c  \r\n",
                               "<TITLE>T &lt;x&gt;</TITLE><P>\r\na <B> &amp; c<P>\r\n",
                               "T &lt;x&gt;"},
                      PageCase{"kept",
                               "Layout",
                               "keep",
                               "a.txt",
                               "T\r\n  a  \r\n\r\n   \r\n\tz\r\n",
                               "<TITLE>T</TITLE><P>\r\n  a<P>\r\n<P>\r\n<P>\r\n\tz<P>\r\n",
                               "T"},
                      PageCase{
                          "titleTemplate",
                          "TitleTemplate",
                          "<TITLE>{title}</TITLE><H1>{title}</H1>",
                          "a.txt",
                          " Annual {title} \r\nx\r\n",
                          "<TITLE>Annual {title}</TITLE><H1>Annual {title}</H1><P>\r\nx<P>\r\n",
                          "Annual {title}"},
                      PageCase{"bytes",
                               "InputEncoding",
                               "bytes",
                               "a.txt",
                               "Caf\xe9\r\n",
                               "<TITLE>Caf\xe9</TITLE><P>\r\n",
                               "Caf\xe9"},
                      PageCase{"latin1",
                               "InputEncoding",
                               "latin-1",
                               "a.txt",
                               "caf\xe9 \x80\r\n",
                               "<TITLE>CAFE \xc2\x80</TITLE><P>\r\n",
                               "CAFE \xc2\x80"},
                      PageCase{"windows1252",
                               "InputEncoding",
                               "windows-1252",
                               "a.txt",
                               "caf\xe9 \x80\x81\r\n",
                               "<TITLE>CAFE \xe2\x82\xac\xc2\x81</TITLE><P>\r\n",
                               "CAFE \xe2\x82\xac\xc2\x81"},
                      PageCase{"autoKeepsUtf8",
                               "InputEncoding",
                               "auto",
                               "a.txt",
                               "caf\xc3\xa9\r\n\xe2\x82\xac\r\n",
                               "<TITLE>CAFE</TITLE><P>\r\n\xe2\x82\xac<P>\r\n",
                               "CAFE"},
                      // One byte that is not UTF-8, on the last line, decides the whole file.
                      PageCase{"autoDecodes",
                               "InputEncoding",
                               "auto",
                               "a.txt",
                               "caf\xc3\xa9\r\n\xe9\r\n",
                               "<TITLE>caf\xc3\x83\xc2\xa9</TITLE><P>\r\n\xc3\xa9<P>\r\n",
                               "caf\xc3\x83\xc2\xa9"},
                      PageCase{"patternRules",
                               "",
                               "",
                               "x.md",
                               "a\r\nmd\r\n",
                               "a<P>\r\n<TITLE>MD</TITLE><P>\r\n",
                               "MD"}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return param.param.name; });

// Files longer than the reader's first chunk are decided on all their bytes, read in chunks: a
// character across a chunk's edge is still one character, and a stray byte far in still decides.
TEST(PageOptionsLongFiles, AutoDecidesOnEveryByteAcrossChunks) {
  // The cases place characters at 1 to 3 bytes before this edge or right on it, so a character is
  // split across two reads.
  constexpr std::size_t kChunk = 256 * 1024;
  struct Case {
    std::size_t at;     // where the character or stray byte starts
    std::string bytes;  // what is put there
    bool decoded;
  };
  // Whole UTF-8 sequences across the edge must leave the file as it is. A lone byte three chunks
  // in, or a sequence cut short before the CR, must decide that the file is decoded.
  const Case cases[] = {{kChunk - 1, "\xe2\x82\xac", false},
                        {kChunk - 2, "\xe2\x82\xac", false},
                        {kChunk - 3, "\xf0\x9f\x98\x80", false},
                        {kChunk - 1, "\xf0\x9f\x98\x80", false},
                        {kChunk, "\xf0\x9f\x98\x80", false},
                        {3 * kChunk + 7, "\xe9", true},
                        {kChunk - 1, "\xe2\x82", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + (c.decoded ? ", decoded" : ", kept"));
    TemporaryFolder folder;
    // 'T\r\n' takes three bytes, so at - 3 filler bytes put c.bytes exactly at offset at.
    std::string content = "T\r\n" + std::string(c.at - 3, 'a') + c.bytes + "\r\n";
    // Padding takes the file to four chunks. A final UTF-8 line then shows the outcome: its
    // two-byte character is either kept or decoded into four bytes.
    content += std::string(4 * kChunk - content.size(), 'b') + "\r\ncaf\xc3\xa9\r\n";
    writeFile(folder / "a.txt", content);
    Rules rules;
    rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
    setSiteOption(rules.options, "InputEncoding", "auto");
    PageConverter converter(rules);
    StringSink sink;
    // The title is not needed here, so the cast discards it.
    static_cast<void>(converter.convert(folder / "a.txt", "a.txt", sink, [](RunMessage) {}));
    // The four-byte form appears only when every byte was decoded one by one.
    const bool decoded = sink.text.find("caf\xc3\x83\xc2\xa9<P>") != std::string::npos;
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_NE(sink.text.find(decoded ? "caf\xc3\x83\xc2\xa9<P>" : "caf\xc3\xa9<P>"),
              std::string::npos);
  }
}

// Under utf-8, an invalid file is not decoded. Its bytes pass through unchanged and a single
// warning names the file.
TEST(PageOptionsMessages, Utf8WarnsOnceNamingTheFileAndCopiesTheBytes) {
  TemporaryFolder folder;
  Rules rules;
  // With an empty Header and Footer, the page starts and ends with a bare CRLF.
  rules.settings = {"<P>", "", "", "index.html"};
  setSiteOption(rules.options, "InputEncoding", "utf-8");
  writeFile(folder / "old.txt", "ok\r\nCaf\xe9\r\n\xff\r\n");
  PageConverter converter(rules);
  StringSink sink;
  std::vector<RunMessage> messages;
  (void)converter.convert(
      folder / "old.txt", "old.txt", sink, [&](RunMessage m) { messages.push_back(m); });
  EXPECT_EQ(sink.text, "\r\nok<P>\r\nCaf\xe9<P>\r\n\xff<P>\r\n\r\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].text, "'old.txt' is not valid UTF-8; its bytes were copied unchanged");
  // The second input line holds the first invalid byte. The bad byte on the third line adds no
  // further message.
  EXPECT_EQ(messages[0].line, 2);
}

// The fallback title is the file's path, and EscapeText escapes it as well. The name is chosen to
// need '&', '<' and '>' escaped.
TEST(PageOptionsMessages, EscapeTextEscapesTheFallbackTitle) {
  TemporaryFolder folder;
  Rules rules;
  setSiteOption(rules.options, "EscapeText", "yes");
  writeFile(folder / "a&<b>.txt", "x\r\n");
  PageConverter converter(rules);
  StringSink sink;
  const std::string title =
      converter.convert(folder / "a&<b>.txt", "a&<b>.txt", sink, [](RunMessage) {});
  EXPECT_EQ(title, (folder / "a&amp;&lt;b&gt;.txt").string());
}

// Under auto, a fallback title taken from a file name is decoded only when the name is not valid
// UTF-8. A UTF-8 name stays as it is.
TEST(PageOptionsMessages, AutoDecodesAFallbackTitleOnlyWhenItIsNotUtf8) {
  TemporaryFolder folder;
  Rules rules;
  setSiteOption(rules.options, "InputEncoding", "auto");
  for (const auto& [name, titleEnd] : std::vector<std::pair<std::string, std::string>>{
           {"caf\xe9.txt", "caf\xc3\xa9.txt"}, {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}}) {
    // The file is empty, so the title falls back to the path.
    writeFile(folder / name, "");
    PageConverter converter(rules);
    StringSink sink;
    const std::string title = converter.convert(folder / name, name, sink, [](RunMessage) {});
    // ends_with is used because the title starts with the temporary folder's path.
    EXPECT_TRUE(title.ends_with(titleEnd)) << title;
  }
}

// Both constraints fire on each of the 1003 lines, which gives two error conditions per line.
TEST(PageOptionsMessages, ErrorConditionsPastTheCapAreCountedInOneMessage) {
  TemporaryFolder folder;
  Rules rules;
  rules.constraints = {rule("GEN", 9, "a", "b", 1), rule("GEN", 7, "a", "b", 2)};
  std::string content;
  for (int i = 0; i < 1003; ++i) content += "line\r\n";
  writeFile(folder / "bash.txt", content);
  // A cap of 3 shows 3 per row and sums up 1000 more per row. A cap of 0 shows none, only the two
  // summaries. kAllErrorConditions shows all 2006 and adds no summary.
  for (const std::uint64_t cap : {std::uint64_t{3}, std::uint64_t{0}, kAllErrorConditions}) {
    PageConverter converter(rules, cap);
    StringSink sink;
    std::vector<RunMessage> messages;
    (void)converter.convert(
        folder / "bash.txt", "bash.txt", sink, [&](RunMessage m) { messages.push_back(m); });
    // shown counts per constraint row; for example, a cap of 3 gives 2 * 3 + 2 = 8 messages.
    const std::uint64_t shown = std::min<std::uint64_t>(cap, 1003);
    ASSERT_EQ(messages.size(), 2 * shown + (cap < 1003 ? 2 : 0)) << cap;
    if (cap >= 1003) continue;
    // The summaries come last, row 1 before row 2, with the count formatted by groupedNumber.
    EXPECT_EQ(messages[messages.size() - 2].text,
              "... and " + groupedNumber(1003 - cap) + " more for constraint row 1 in bash.txt");
    // more holds the hidden count as a number, while ordinary messages keep it at 0.
    EXPECT_EQ(messages.back().more, 1003 - cap);
    EXPECT_EQ(messages.back().text,
              "... and " + groupedNumber(1003 - cap) + " more for constraint row 2 in bash.txt");
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) {
      EXPECT_EQ(messages[i].text, "Error condition");
      EXPECT_EQ(messages[i].more, 0u);
    }
  }
}

// --- Index under the options -----------------------------------------------------------------

TEST(IndexOptions, EntryTemplateFillsPageTitleAndFile) {
  Rules rules;
  rules.settings.header = "<UL>";
  rules.settings.footer = "</UL>";
  setSiteOption(rules.options, "IndexEntry", "<LI><A HREF=\"{page}\">{title}</A> ({file})</LI>");
  IndexList list;
  // The template output shows the arguments as group, page, title and file. {page} is
  // percent-encoded ('#' becomes %23), while the title and file go in unchanged without
  // EscapeText.
  list.add(IndexEntry("", "h#1.txt.html", "H & 1", "h#1.txt"));
  StringSink sink;
  writeIndexPage(list, rules, sink);
  EXPECT_EQ(sink.text,
            "<UL>\r\n<LI><A HREF=\"h%231.txt.html\">H & 1</A> (h#1.txt)</LI>\r\n</UL>\r\n");
  // With EscapeText, '&' in both the page and the file becomes '&amp;'; the href gets HTML
  // escaping, not percent-encoding.
  setSiteOption(rules.options, "EscapeText", "yes");
  IndexList escaped;
  escaped.add(IndexEntry("", "a&b.html", "t", "a&b"));
  StringSink escapedSink;
  writeIndexPage(escaped, rules, escapedSink);
  EXPECT_EQ(escapedSink.text,
            "<UL>\r\n<LI><A HREF=\"a&amp;b.html\">t</A> (a&amp;b)</LI>\r\n</UL>\r\n");
}

// The groups are listed in Groups row order, A then B. The sort only reorders the entries inside
// each group.
TEST(IndexOptions, SortByTitleWithinEachGroupTiesByPageName) {
  Rules rules;
  rules.groups = {{"A", "<H2>A</H2>", ""}, {"B", "<H2>B</H2>", ""}};
  IndexList list;
  list.add(IndexEntry("B", "p1.html", "zeta"));
  list.add(IndexEntry("A", "p2.html", "beta"));
  list.add(IndexEntry("A", "p3.html", "alpha"));
  list.add(IndexEntry("A", "p5.html", "Alpha"));
  list.add(IndexEntry("A", "p4.html", "alpha"));
  list.add(IndexEntry("B", "p0.html", "Eta"));
  const auto render = [&] {
    StringSink sink;
    writeIndexPage(list, rules, sink);
    std::string pages;
    for (std::size_t at = sink.text.find("HREF=\""); at != std::string::npos;
         at = sink.text.find("HREF=\"", at + 1)) {
      // Takes the two characters after HREF=", which are 'p' and the page digit.
      pages += sink.text.substr(at + 6, 2) + " ";
    }
    return pages;
  };
  // By default each group lists its pages by page name, not in the order they were added (p5 was
  // added before p4).
  EXPECT_EQ(render(), "p2 p3 p4 p5 p0 p1 ");
  // In B, 'Eta' comes before 'zeta' because letter case is folded for the comparison.
  setSiteOption(rules.options, "IndexSort", "title");
  // "Alpha" and "alpha" fold alike, so their page names decide.
  EXPECT_EQ(render(), "p3 p4 p5 p2 p0 p1 ");
}

// --- A run under the options -----------------------------------------------------------------

class Recorder final : public RunObserver {
 public:
  void message(const RunMessage& message) override { messages.push_back(message); }
  // Warnings and Advice both count, so a test can compare every cautionary text in the order it
  // arrived.
  [[nodiscard]] std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const RunMessage& m : messages) {
      if (m.kind == MessageKind::Warning || m.kind == MessageKind::Advice) out.push_back(m.text);
    }
    return out;
  }
  std::vector<RunMessage> messages;
};

class RunUnderOptions : public ::testing::Test {
 protected:
  // Each file holds its own name and a CRLF, so each page's title is that file's name.
  RunUnderOptions() {
    m_rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
    for (const char* name : {"README", "README.md", "readme.txt", "a.log", "b.log", "c.cfg"}) {
      writeFile(m_in / name, std::string(name) + "\r\n");
    }
  }
  // The session gets one 'input,output' string that names both folders, and takes its rules from
  // loadRules.
  RunReport run(unsigned jobs = 1) {
    RunOptions options;
    options.jobs = jobs;
    // The lambda returns a copy of m_rules as it stands when the run starts, so a test must change
    // m_rules before calling run.
    options.loadRules = [this] { return m_rules; };
    return runSession(m_in.path().string() + "," + m_out.string(), options, m_recorder);
  }

  TemporaryFolder m_in;
  TemporaryFolder m_root;
  // A path under m_root; the fixture itself does not create this folder.
  fs::path m_out = m_root / "out";
  Rules m_rules;
  Recorder m_recorder;
};

TEST_F(RunUnderOptions, ShortNamesCountTheReplacedPages) {
  const RunReport report = run();
  // All six files are written as pages, even though one page is written over another.
  EXPECT_EQ(report.pagesWritten, 6u);
  EXPECT_EQ(report.pagesReplaced, 1u);  // lwREADME.htm twice; lwreadme.htm is another name
  // The clash, and one warning per untyped kind of file (no file types are defined here).
  EXPECT_EQ(runSummaryText(report),
            "6 files converted into 5 pages (1 replaced by a later file with the same page name; "
            "set PageNames to full to give each file its own page); index page: " +
                (m_out / "index.html").string() + "; 0 errors, 6 warnings");
}

TEST_F(RunUnderOptions, FullNamesGiveEachFileItsOwnPage) {
  setSiteOption(m_rules.options, "PageNames", "full");
  // Both job counts run into the same output folder, and each must give every file its own name
  // plus '.html'.
  for (const unsigned jobs : {1u, 3u}) {
    const RunReport report = run(jobs);
    EXPECT_EQ(report.pagesReplaced, 0u);
    for (const char* page : {"README.html",
                             "README.md.html",
                             "readme.txt.html",
                             "a.log.html",
                             "b.log.html",
                             "c.cfg.html"}) {
      EXPECT_TRUE(fs::exists(m_out / page)) << page;
    }
    EXPECT_NE(readFile(m_out / "index.html").find("<A HREF=\"README.md.html\">"),
              std::string::npos);
  }
}

TEST_F(RunUnderOptions, WarnsOnceAboutMissingGroupsAndFilesWithoutType) {
  m_rules.fileTypes = {
      {"MD", 1, "", "", "NOTES"}, {"*.TXT", 1, "", "", "TEXT"}, {"CFG", 1, "", "", ""}};
  m_rules.groups = {{"TEXT", "<H2>Text</H2>", ""}};
  run();
  // Said about the rules as a whole, so that a front end showing a box per message can pass
  // them over; the clash of two files is a warning about this run's pages.
  std::size_t advice = 0;
  // Counts the Advice messages alone, apart from the page clash warning.
  for (const RunMessage& m : m_recorder.messages) advice += m.kind == MessageKind::Advice ? 1 : 0;
  // Of the four texts below, all except the page clash are Advice. The untyped kinds are 'README',
  // a name with no extension, and 'LOG'.
  EXPECT_EQ(advice, 3u);
  EXPECT_EQ(m_recorder.warnings(),
            (std::vector<std::string>{
                "the page 'lwREADME.htm' of 'README.md' replaces the page of 'README'",
                "the file type 'MD' names the group 'NOTES', which has no Groups row; its pages "
                "are listed under an empty group header",
                "1 file of type 'README' has no file type; it is listed under no group (a "
                "FileTypes row with Identifier 'README' gives it one)",
                "2 files of type 'LOG' have no file type; they are listed under no group (a "
                "FileTypes row with Identifier 'LOG' gives them one)"}));
}

TEST_F(RunUnderOptions, PatternTypesGroupTheIndex) {
  setSiteOption(m_rules.options, "PageNames", "full");
  // '*.LOG' comes before '*', so the logs reach LOGS and every other file falls to OTHER.
  m_rules.fileTypes = {{"*.LOG", 1, "", "", "LOGS"}, {"*", 1, "", "", "OTHER"}};
  m_rules.groups = {{"LOGS", "<H2>Logs</H2>", ""}, {"OTHER", "<H2>Other</H2>", ""}};
  run();
  // Within Other, 'c.cfg.html' comes before 'README.html', so page names are compared with letter
  // case folded, not in plain byte order.
  EXPECT_EQ(readFile(m_out / "index.html"),
            "<HTML>\r\n<H2>Logs</H2>\r\n"
            "<A HREF=\"a.log.html\">a.log</a><BR>\r\n<A HREF=\"b.log.html\">b.log</a><BR>\r\n"
            "<H2>Other</H2>\r\n"
            "<A HREF=\"c.cfg.html\">c.cfg</a><BR>\r\n<A HREF=\"README.html\">README</a><BR>\r\n"
            "<A HREF=\"README.md.html\">README.md</a><BR>\r\n"
            "<A HREF=\"readme.txt.html\">readme.txt</a><BR>\r\n</HTML>\r\n");
  // Every file has a typed group with a Groups row and full names avoid clashes, so there is no
  // warning or advice.
  EXPECT_TRUE(m_recorder.warnings().empty());
}

}  // namespace
}  // namespace loomwick::engine
