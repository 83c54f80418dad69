// A converter passes over the rules a line cannot meet; a converter with a rule tracer runs every
// rule on every line. Each case converts its files both ways and expects the same pages, titles
// and messages: rule sets of the kind users keep, and the cases where a shortcut goes wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loomwick/engine/detail/page.h"
#include "loomwick/testing/constraint_row.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

using loomwick::testing::constraintRow;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// The line reader's chunk: a line that straddles it is read in two refills.
constexpr std::size_t kReaderChunk = 256 * 1024;

// The rules of a typical notes folder: entities, comments, emphasis, headings.
std::vector<Constraint> notesRules() {
  // Rows run in this order on each line. GEN rows join every file, while TXT, DOC and LOG rows
  // apply only to files of those types, so each file name picks a different subset.
  return {
      constraintRow("GEN", 1, "&", "&amp;"),
      constraintRow("GEN", 1, "<", "&lt;"),
      constraintRow("GEN", 1, ">", "&gt;"),
      constraintRow("GEN", 2, "//", "(EOL)"),
      constraintRow("GEN", 1, "--", "&mdash;"),
      constraintRow("TXT", 1, "teh", "the", " ", " ", false),
      constraintRow("GEN", 1, "(c)", "&copy;", " ", " ", false),
      constraintRow("DOC", 1, "e.g.", "for example"),
      constraintRow("GEN", 1, "\"\"", "\""),
      constraintRow("GEN", 2, "[", "]"),
      constraintRow("DOC", 2, "{{", "}}"),
      constraintRow("LOG", 2, "DEBUG:", "(EOL)", " ", " ", false),
      constraintRow("GEN", 3, "*", "*", "<b>", "</b>"),
      constraintRow("GEN", 3, "_", "_", "<i>", "</i>"),
      constraintRow("GEN", 3, "\"", "\"", "&ldquo;", "&rdquo;"),
      constraintRow("TXT", 3, "Note:", "(EOL)", "<i>", "</i>", false),
      constraintRow("LOG", 3, "ERROR", "(EOL)", "<FONT COLOR=red>ERROR", "</FONT>"),
      constraintRow("TXT", 4, "Contents", "<H2>Contents</H2>"),
      constraintRow("GEN", 4, "Introduction", "<H2>Introduction</H2>"),
      constraintRow("DOC", 4, "Summary", "<H3>Summary</H3>"),
      constraintRow("GEN", 4, "=====", "<HR>"),
  };
}

// Mixes CRLF and LF endings, lines padded with spaces, and a last line with no end, with text for
// each row's start marker spread over the lines.
constexpr std::string_view kNotes =
    "  Meeting notes (c) 2026  \r\n"
    "Contents\r\n"
    "Introduction\n"
    "=====\n"
    "Teh plan -- as agreed -- is *firm* and _final_ // not the draft\r\n"
    "Use \"\"quotes\"\" and \"words\" e.g. <b> & [hidden] text {{x}} here\r\n"
    "Note: ship it & tell teh team\r\n"
    "DEBUG: cache warm\n"
    "2026-12-14 ERROR disk full > 90%\n"
    "  Summary  \r\n"
    "last line without an end *x*";

// `line` placed so that its byte `split` is the first the reader's second refill brings, after
// lines of `filler`; then `rest`.
std::string acrossChunk(std::string_view filler, std::string_view line, std::size_t split,
                        std::string_view rest) {
  // With split 7 and the line "2026 ERROR disk full > 90%", the line starts at kReaderChunk - 7.
  // Bytes 0 to 6, "2026 ER", end the first refill and "ROR" begins the second, splitting the ERROR
  // marker.
  const std::size_t lineAt = kReaderChunk - split;
  std::string content;
  while (content.size() + filler.size() + 2 < lineAt) content.append(filler).append("\r\n");
  // The loop stops while content is still shorter than lineAt, so the z count is never negative.
  // The padding makes the filler end, with its LF, exactly at lineAt; with a one-byte gap it is a
  // bare LF, an empty line.
  content.append(lineAt - content.size() - 1, 'z').append("\n");
  return content.append(line).append(rest);
}

// One row of the table: the rules, a single file content and the names it is converted under.
// Fields after content have defaults, so shorter brace lists keep them.
struct AgreementCase {
  std::string name;
  std::vector<Constraint> rows;
  std::string content;
  // Every name reads the same bytes from disk; only the name changes, and it decides which
  // FileTypes row and which rules apply.
  std::vector<std::string> fileNames{"notes.txt"};
  SiteOptions options{};
  // Handed to both converters alike. Cases that set it to 1 or 2 check that a capped report still
  // agrees.
  std::uint64_t errorConditionsShown = kAllErrorConditions;
  // What the case must show for it to test anything: rules that change lines, and messages.
  bool changesLines = true;
  // Most cases leave this false and must then produce no message at all, since the test compares
  // whether any messages appeared with this flag.
  bool reportsMessages = false;
};

// What gtest prints for a failed case: its name, not its bytes.
void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

// Positional initialisers follow the AgreementCase field order, so a case that sets
// reportsMessages must also spell out fileNames, options and errorConditionsShown.
std::vector<AgreementCase> cases() {
  std::vector<AgreementCase> all;
  // The same notes under six names: TXT, DOC and LOG rows, data.dat for the wildcard row, an
  // extension with no row, and a name with no extension.
  all.push_back({"NotesRulesOnEveryFileType",
                 notesRules(),
                 std::string(kNotes),
                 {"notes.txt", "notes.doc", "server.log", "data.dat", "plain.zzz", "README"}});
  // None of '<', '&' or '[' is in the input; each appears only after an earlier row writes it. "a
  // line" becomes "<x> line", then "&lt;x> line", then "[lt]x> line", and row 4 removes the
  // brackets, so rules chosen from the raw line alone would miss rows 2 to 4.
  all.push_back({"ReplacementCreatesMatchForLaterRule",
                 {constraintRow("GEN", 1, "a", "<x>"),
                  constraintRow("GEN", 1, "<", "&lt;"),
                  constraintRow("GEN", 3, "&", ";", "[", "]"),
                  constraintRow("GEN", 2, "[", "]")},
                 "a line\r\nno match here\r\nbanana\r\n"});
  // Row 2 matches the closing tag that row 1 inserts, and the whole-line text of row 3, "<b>xEND",
  // exists only after both have run on " *x* ".
  all.push_back({"FormattingInsertsTextOfLaterRules",
                 {constraintRow("GEN", 3, "*", "*", "<b>", "</b>"),
                  constraintRow("GEN", 1, "</b>", "END"),
                  constraintRow("GEN", 4, "<b>xEND", "HEADER"),
                  constraintRow("GEN", 2, "E", "(EOL)")},
                 " *x* \r\n*y*z\r\nplain\r\n"});
  // Header rows whose text is empty or only spaces, with keepLayout set, meet empty lines, a line
  // of spaces and LF-only endings.
  all.push_back({"HeaderLineWithEmptyOrBlankText",
                 {constraintRow("GEN", 4, "", "<HR>"),
                  constraintRow("GEN", 4, "   ", "<BR>"),
                  constraintRow("GEN", 1, "H", "h")},
                 "a\r\n\r\n   \r\nb\r\n\n\n",
                 {"notes.txt"},
                 SiteOptions{.keepLayout = true}});
  // Rule texts start with one space while the lines start with two; page_test shows rules see
  // untrimmed lines, so matches that need the leading space must agree.
  all.push_back({"LeadingSpaceRuleAfterLineWasTrimmed",
                 {constraintRow("GEN", 2, "//", "(EOL)"),
                  constraintRow("GEN", 3, " *", "(EOL)", "<i>", "</i>"),
                  constraintRow("GEN", 1, " b", "c"),
                  constraintRow("GEN", 2, " [", "] ")},
                 "  *a* // comment\r\n  *b* [x] y\r\n b \r\n"});
  // Rule texts hold lone CR and LF bytes, and the content has a CR inside a line, a CR CR pair and
  // mixed endings, so both converters must split and match these bytes alike.
  all.push_back({"RuleTextsHoldingCarriageReturnOrLineFeed",
                 {constraintRow("GEN", 1, "x", "\r"),
                  constraintRow("GEN", 1, "\r", "CR"),
                  constraintRow("GEN", 3, "\n", "(EOL)", "LF", ""),
                  constraintRow("GEN", 1, "y", "\n"),
                  constraintRow("GEN", 2, "\r\n", "\n")},
                 "axb\r\nyy\rx\r\n\r\rz\n"});
  // Row 1 has Type 9 and row 2 has no Type. Both are reported per line, as page_test shows, and
  // the two message lists must match entry by entry.
  all.push_back({"UnknownTypesAllReported",
                 {constraintRow("GEN", 9, "a", "b"),
                  constraintRow("GEN", std::nullopt, "", ""),
                  constraintRow("GEN", 1, "a", "z")},
                 "a\r\nb\r\n\r\na",
                 {"notes.txt"},
                 {},
                 kAllErrorConditions,
                 true,
                 true});
  // Two unusable rows over five lines in each of two files, with errorConditionsShown 1. What the
  // converters report past the first shown condition, the more field included, must match.
  all.push_back({"UnknownTypesCountedPastTheCap",
                 {constraintRow("GEN", 0, "a", "b"),
                  constraintRow("TXT", 9, "", ""),
                  constraintRow("GEN", 1, "b", "c")},
                 "a\r\nb\r\nc\r\nd\r\ne\r\n",
                 {"one.txt", "two.log"},
                 {},
                 1,
                 true,
                 true});
  // A bracket, a bold star, a two-byte comment marker and a brace pair each open on one line and
  // close on the next.
  all.push_back({"BlockMarkersOnDifferentLines",
                 {constraintRow("GEN", 2, "[", "]"),
                  constraintRow("GEN", 3, "*", "*", "<b>", "</b>"),
                  constraintRow("GEN", 2, "/*", "*/"),
                  constraintRow("GEN", 3, "{", "}", "(", ")")},
                 "a [b\r\nc] d\r\n*e\r\nf*\r\n/* g\r\n*/ h {i\r\n} {j}\r\n"});
  // Row 1 turns "**!" back into "**!", since start "**" becomes "*" and end "!" becomes "*!", so
  // it can never finish. Both converters must give it up the same way and report it the same way.
  all.push_back({"AbandonedFormattingRule",
                 {constraintRow("GEN", 3, "**", "!", "*", "*!"), constraintRow("GEN", 1, "!", "?")},
                 "**!\r\nok\r\n**!\r\n",
                 {"notes.txt"},
                 {},
                 kAllErrorConditions,
                 true,
                 true});
  // escapeText is set and the rows match entity text, while the input holds raw & and < as well as
  // a literal "&amp;". Both converters must agree on which of these the rows see.
  all.push_back({"EscapedTextMeetsEntityRules",
                 {constraintRow("GEN", 1, "&amp;", "and"),
                  constraintRow("GEN", 3, "&lt;", "&gt;", "<code>", "</code>"),
                  constraintRow("GEN", 1, "&", "+"),
                  constraintRow("GEN", 4, "&gt;", "QUOTE")},
                 "a & b\r\n<tag> and <other>\r\n >  \r\nnone\r\n&amp;\r\n",
                 {"notes.txt"},
                 SiteOptions{.escapeText = true}});
  // Runs of two spaces, a # comment, an x header row and a tab line, with keepLayout set and
  // indentation, trailing spaces and an empty line in the input.
  all.push_back({"KeptLayout",
                 {constraintRow("GEN", 1, "  ", "_"),
                  constraintRow("GEN", 2, "#", "(EOL)"),
                  constraintRow("GEN", 4, "x", "X")},
                 "    indented  \r\n\r\n  # comment\r\n   x   \r\n\ttab\r\n",
                 {"notes.txt"},
                 SiteOptions{.keepLayout = true}});
  // Rows hold multi-byte sequences and one single high byte while the content holds single high
  // bytes, read as Windows1252.
  all.push_back({"Windows1252Decoded",
                 {constraintRow("GEN", 1, "\xC3\xA9", "&eacute;"),
                  constraintRow("GEN", 3, "\xE2\x80\x9C", "\xE2\x80\x9D", "<q>", "</q>"),
                  constraintRow("GEN", 1, "\xE9", "RAW")},
                 "caf\xE9 \x93quoted\x94\r\nplain\r\n\xE9t\xE9",
                 {"notes.txt"},
                 SiteOptions{.inputEncoding = InputEncoding::Windows1252}});
  // The file opens with the EF BB BF byte-order mark yet holds bytes that are not valid UTF-8, so
  // Auto must settle on the same reading in both converters.
  all.push_back({"AutoEncodingOfNonUtf8File",
                 {constraintRow("GEN", 1, "\xC3\xA9", "e"),
                  constraintRow("GEN", 1, "\xE9", "RAW"),
                  constraintRow("GEN", 1, "e", "E")},
                 "\xEF\xBB\xBF"
                 "caf\xE9\r\nna\xEFve\r\n",
                 {"notes.txt"},
                 SiteOptions{.inputEncoding = InputEncoding::Auto}});
  // Two lines carry a stray high byte under checked Utf8. The messages they raise, and whether the
  // raw-byte row matches, must agree.
  all.push_back({"CheckedUtf8WithBadBytes",
                 {constraintRow("GEN", 1, "\xE9", "RAW"), constraintRow("GEN", 1, "a", "b")},
                 "ok a\r\nbad \xE9 a\r\nbad \xE9 again\r\n",
                 {"notes.txt"},
                 SiteOptions{.inputEncoding = InputEncoding::Utf8},
                 kAllErrorConditions,
                 true,
                 true});
  // Traced at acrossChunk above. Read as server.log first, so the LOG rows apply, then as
  // notes.txt.
  all.push_back(
      {"MatchStraddlesReaderChunk",
       notesRules(),
       acrossChunk("Teh *plan* -- [x] // y", "2026 ERROR disk full > 90%", 7, "\r\nend\r\n"),
       {"server.log", "notes.txt"}});
  // Split 3 makes the CR of "*b*\r\n" the first byte of the second refill, so the line's text ends
  // one refill before its line end does.
  all.push_back(
      {"LineEndStraddlesReaderChunk",
       {constraintRow("GEN", 3, "*", "*", "<b>", "</b>"), constraintRow("GEN", 4, "b", "B")},
       acrossChunk("*a*", "*b*\r\nb\r\n", 3, "")});
  // Split 4 makes the high byte after "caf" the last byte of the first refill, and the rest adds
  // another one after the chunk.
  all.push_back(
      {"NonUtf8ByteBeyondReaderChunk",
       {constraintRow("GEN", 1, "\xC3\xA9", "&eacute;"), constraintRow("GEN", 1, "caf", "CAF")},
       acrossChunk("plain ascii caf", "caf\xE9 au lait", 4, "\r\ncaf\xE9"),
       {"notes.txt"},
       SiteOptions{.inputEncoding = InputEncoding::Auto}});
  // The mark appears at the start of the file, inside a rule text and alone on a line, so both
  // converters must strip or keep it in the same places.
  all.push_back({"RuleTextsHoldingTheByteOrderMark",
                 {constraintRow("GEN",
                                1,
                                "\xEF\xBB\xBF"
                                "a",
                                "BOM"),
                  constraintRow("GEN", 4, "\xEF\xBB\xBF", "EMPTY"),
                  constraintRow("GEN", 1, "a", "b")},
                 "\xEF\xBB\xBF"
                 "a\r\n\xEF\xBB\xBF\r\n\xEF\xBB\xBF"
                 "a\r\n"});
  // The last line has no line end, ends in spaces and carries a bold pair.
  all.push_back(
      {"FileEndsWithoutLineEnd",
       {constraintRow("GEN", 2, "//", "(EOL)"), constraintRow("GEN", 3, "*", "*", "<b>", "</b>")},
       "a\r\nb // c\r\n*last*  "});
  // Keys in upper and lower case, a wildcard, an empty key and a type no file uses, against nine
  // names that include a bare name, a trailing dot and an upper-case extension.
  all.push_back({"RulesOfManyFileTypes",
                 {constraintRow("GEN", 1, "a", "b"),
                  constraintRow("TXT", 1, "b", "c"),
                  constraintRow("LOG", 1, "b", "d"),
                  constraintRow("*.d?t", 1, "b", "e"),
                  constraintRow("ZZZ", 1, "b", "f"),
                  constraintRow("txt", 1, "b", "g"),
                  constraintRow("", 1, "b", "h"),
                  constraintRow("DOC", 4, "b", "DOC")},
                 "a\r\nab\r\n",
                 {"x.txt", "x.log", "x.dat", "x.zzz", "x.doc", "x", "x.", "x.TXT", "y.txt"}});
  // More rows than one 64-bit mask of rules holds.
  std::vector<Constraint> many;
  // 70 rows each turn one letter into the next, wrapping z to a, and a Type 9 row follows as row
  // 71, so row numbers run past 64.
  for (int i = 0; i < 70; ++i) {
    many.push_back(constraintRow("GEN",
                                 1,
                                 std::string(1, static_cast<char>('a' + i % 26)),
                                 std::string(1, static_cast<char>('a' + (i + 1) % 26))));
  }
  many.push_back(constraintRow("GEN", 9, "q", ""));
  // errorConditionsShown is 2, so the Type 9 row's reports are capped in both converters.
  all.push_back(
      {"MoreRowsThanOneMaskHolds", many, "abc\r\nxyz\r\n\r\nq", {"notes.txt"}, {}, 2, true, true});
  return all;
}

// What one conversion yields: the sink's text, the returned title, and each message in the order
// the callback received it.
struct Converted {
  std::string page;
  std::string title;
  std::vector<RunMessage> messages;
};

class PageRulesAgreement : public ::testing::TestWithParam<AgreementCase> {
 protected:
  // The settings and FileTypes rows are the same for every case; only the rows, options and
  // content vary.
  PageRulesAgreement() {
    const AgreementCase& c = GetParam();
    m_rules.settings = {"<P>", "<HTML><BODY>", "</BODY></HTML>", "index.html"};
    m_rules.fileTypes = {{"TXT", 1, "<DIV CLASS=\"txt\">", "</DIV>", "TEXT"},
                         {"DOC", 1, "<DIV CLASS=\"doc\">", "</DIV>", "DOCS"},
                         {"LOG", 0, " ", " ", "LOGS"},
                         {"*.d?t", 2, "", "<HR>", "DATA"}};
    m_rules.constraints = c.rows;
    // Numbers the rows from 1 in table order; these are the numbers messages quote, such as
    // "constraint row 1".
    for (std::size_t i = 0; i < m_rules.constraints.size(); ++i) {
      m_rules.constraints[i].rowNumber = static_cast<std::int64_t>(i + 1);
    }
    m_rules.options = c.options;
    // One file on disk serves every name in the case; convert is given the name apart from this
    // path.
    writeFile(m_path, c.content);
  }

  // Each conversion writes into its own StringSink, so pages never mix, while the converter passed
  // in is reused from file to file.
  static Converted convert(PageConverter& converter, const std::filesystem::path& path,
                           const std::string& fileName) {
    Converted out;
    StringSink sink;
    out.title = converter.convert(
        path, fileName, sink, [&](RunMessage m) { out.messages.push_back(std::move(m)); });
    out.page = std::move(sink.text);
    return out;
  }

  TemporaryFolder m_folder;
  // The path has no extension, so the extension a case tests is in fileName alone.
  std::filesystem::path m_path = m_folder / "input";
  Rules m_rules;
};

TEST_P(PageRulesAgreement, SkippingRulesGivesWhatRunningEveryRuleGives) {
  const AgreementCase& c = GetParam();
  // Both converters get the same rules and cap; the tracer is the only difference, and each change
  // it reports is counted for changesLines.
  PageConverter plain(m_rules, c.errorConditionsShown);
  PageConverter everyRule(m_rules, c.errorConditionsShown);
  std::size_t changes = 0;
  everyRule.traceRules(
      [&](std::int64_t, const Constraint&, std::string_view, std::string_view) { ++changes; });
  std::size_t messages = 0;
  // One converter takes every file in turn, as in a run.
  for (const std::string& fileName : c.fileNames) {
    SCOPED_TRACE(fileName);
    // Both converters are reused across the names, so any state they keep from the previous file
    // is in play when the outputs are compared.
    const Converted skipping = convert(plain, m_path, fileName);
    const Converted reference = convert(everyRule, m_path, fileName);
    EXPECT_EQ(skipping.page, reference.page);
    EXPECT_EQ(skipping.title, reference.title);
    // ASSERT ends the case before the loop below could index past the shorter list.
    ASSERT_EQ(skipping.messages.size(), reference.messages.size());
    for (std::size_t i = 0; i < skipping.messages.size(); ++i) {
      const RunMessage& a = skipping.messages[i];
      const RunMessage& b = reference.messages[i];
      EXPECT_EQ(a.kind, b.kind) << "message " << i;
      EXPECT_EQ(a.text, b.text) << "message " << i;
      EXPECT_EQ(a.detail, b.detail) << "message " << i;
      EXPECT_EQ(a.file, b.file) << "message " << i;
      EXPECT_EQ(a.line, b.line) << "message " << i;
      EXPECT_EQ(a.more, b.more) << "message " << i;
    }
    messages += reference.messages.size();
  }
  // Fails a case whose rules never change a line or whose messages don't match its flag, since
  // agreement on untouched output would test nothing.
  EXPECT_EQ(changes > 0, c.changesLines) << "rule changes seen: " << changes;
  EXPECT_EQ(messages > 0, c.reportsMessages) << "messages: " << messages;
}

// Case names become test names, so they must stay unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PageRulesAgreement, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<AgreementCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace loomwick::engine
