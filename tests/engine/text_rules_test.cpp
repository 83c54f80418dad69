/*
 * Checks the engine's line rules against tables of hand-picked cases and against a slow literal
 * rendering of each rule loop. Every table row runs through two forms of its rule. The plain-text
 * form gives back the new line. The in-place form rewrites a copy and, for most rules, reuses one
 * shared RuleScratch, so that state left from earlier rows would show. The random tests compare
 * the in-place rules with the literal loops over narrow alphabets, and skip any rule that the
 * literal loop abandons at its step bound. The last tests check the ByteClasses bit masks and
 * TextPattern's search.
 */
#include "loomwick/engine/detail/text_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "loomwick/testing/text_rules.h"

namespace loomwick::engine {
namespace {

using namespace std::string_literals;
// The plain-text forms beside the run's own, which take prepared patterns.
using engine::applyRemoveBlocks;
using engine::applyRemoveToEndOfLine;
using engine::applyReplaceFormatting;
using engine::applyReplaceFormattingToEndOfLine;
using engine::applySearchAndReplace;
using loomwick::testing::applyHeaderLine;
using loomwick::testing::applyRemoveBlocks;
using loomwick::testing::applyRemoveToEndOfLine;
using loomwick::testing::applyReplaceFormatting;
using loomwick::testing::applyReplaceFormattingToEndOfLine;
using loomwick::testing::applySearchAndReplace;

// Shows control bytes and bytes above 0x7E as \xNN so that failures with binary lines are legible.
std::string printable(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The angle brackets mark where the text starts and ends, so leading and trailing spaces show in
  // a failure message.
  std::string out = "<";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      // The high half of the byte comes first, then the low half: the byte 0xC3 prints as \xC3 and
      // a NUL as \x00.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out + ">";
}

// One scratch for every in-place call of a suite, so that leftovers from earlier calls would show.
RuleScratch& sharedScratch() {
  // A function-local static, made on the first call and kept for the whole test program. Every
  // in-place call after the first therefore gets a scratch already used by earlier rows.
  static RuleScratch scratch;
  return scratch;
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  // Each row's name field becomes its test name, so names in one table must differ and must suit
  // gtest's naming rules.
  return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// Text primitives

TEST(TextPrimitivesTest, TrimSpacesRemovesOnlySpaceCharacters) {
  // The s suffix makes std::string literals whose length counts the embedded NUL byte. Only the
  // space byte is trimmed, so tabs and the NUL stay.
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t a \t", "\t a \t"},
      {" \x00 "s, "\x00"s},
      {"    ", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trimSpaces(text), expected) << printable(text);
  }
}

TEST(TextPrimitivesTest, CaseBlindEqualityFoldsAsciiLettersOnly) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // Each marked pair is one bit apart, like A and a: @ is 0x40 and ` is 0x60, [ is 0x5B and { is
  // 0x7B. A fold that flipped that bit for any byte, or that touched bytes above 0x7F, would call
  // these pairs equal.
  const Case cases[] = {
      {"Cat Z", "cAT z", true},
      {"a", "ab", false},
      {"@", "`", false},  // these pairs differ by the letter-case bit but are not letters
      {"[", "{", false},
      {"\xC3\xA9", "\xC3\x89", false},  // é and É in UTF-8
      {"\x00\xFF"s, "\x00\xFF"s, true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << printable(c.a) << printable(c.b);
  }
}

TEST(TextPrimitivesTest, UpperCasingChangesAsciiLettersOnly) {
  // Only a to z change; the neighbours of the letter ranges and bytes outside ASCII stay as they
  // are.
  EXPECT_EQ(asciiUpper("az AZ 09 @`[{"), "AZ AZ 09 @`[{");
  EXPECT_EQ(asciiUpper("\xC3\xA9x\x00\xFF"s), "\xC3\xA9X\x00\xFF"s);
}

// ---------------------------------------------------------------------------------------------
// Search and replace

struct ReplaceCase {
  std::string name;
  std::string line;
  std::string search;
  std::string replacement;
  bool caseSensitive;
  std::string expected;
};

class SearchAndReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(SearchAndReplaceTest, RewritesLine) {
  const ReplaceCase& c = GetParam();
  // This is the form that gives back the new line. The next call rewrites a copy in place with the
  // shared scratch, and both must agree with the row.
  EXPECT_EQ(applySearchAndReplace(c.line, c.search, c.replacement, c.caseSensitive), c.expected);
  std::string line = c.line;
  applySearchAndReplace(line, c.search, c.replacement, c.caseSensitive, sharedScratch());
  EXPECT_EQ(printable(line), printable(c.expected));
}

// The piece put in is the replacement, except that a search starting with a double quote or an
// apostrophe puts in just that character. When the piece does not hold the search, searching
// restarts at the piece, so abbb with ab to a goes abb, ab, a. When the piece does hold it,
// searching resumes after it, so cat to cats happens once per match and a lone quote leaves the
// line as it was. Only ASCII letters fold in case-blind rows, and an empty search matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchAndReplaceTest,
    ::testing::Values(
        ReplaceCase{"RestartsAtTheMatch", "abbb", "ab", "a", true, "a"},
        ReplaceCase{"PieceFormsMatchWithFollowingText", "abb", "ab", "xa", true, "xxa"},
        ReplaceCase{"CaseBlind", "Cat CAT cat", "cat", "dog", false, "dog dog dog"},
        ReplaceCase{"Exact", "Cat CAT cat", "cat", "dog", true, "Cat CAT dog"},
        ReplaceCase{"CaseBlindRestartFindsOtherCase", "abb", "ab", "A", false, "A"},
        ReplaceCase{"ExactRestartKeepsOtherCase", "abb", "ab", "A", true, "Ab"},
        ReplaceCase{"DoubleQuotePairCollapsesRuns",
                    R"(a""b"""c"d"""")",
                    R"("")",
                    "ignored",
                    true,
                    R"(a"b"c"d")"},
        ReplaceCase{
            "ApostrophePairCollapsesRuns", "it''s '''x'", "''", "ignored", true, "it's 'x'"},
        ReplaceCase{"QuoteFirstIsReplacedByTheQuote", R"("a"ab)", R"("a)", "zz", true, R"(""b)"},
        ReplaceCase{"LoneDoubleQuoteLeavesLine", R"(say "hi")", R"(")", "q", true, R"(say "hi")"},
        ReplaceCase{"LoneApostropheLeavesLine", "it's", "'", "q", true, "it's"},
        ReplaceCase{
            "ReplacementHoldingSearchOncePerMatch", "cat cat", "cat", "cats", true, "cats cats"},
        ReplaceCase{"ReplacementHoldingSearchInOtherCase", "ab AB", "ab", "xAB", false, "xAB xAB"},
        ReplaceCase{"NotFoundKeepsSpaces", "  plain  ", "x", "y", true, "  plain  "},
        ReplaceCase{"EmptySearchMatchesNothing", "abc", "", "x", true, "abc"},
        ReplaceCase{"EmptyReplacement", "a-b--c", "-", "", true, "abc"},
        ReplaceCase{"SearchLongerThanLine", "ab", "abc", "x", false, "ab"},
        ReplaceCase{"ArbitraryBytes",
                    "x\x00"
                    "A\xFF\xC3\x89"s,
                    "a\xFF",
                    "-",
                    false,
                    "x\x00-\xC3\x89"s},
        ReplaceCase{"Utf8IsNotFolded", "\xC3\x89t\xC3\xA9", "\xC3\xA9", "e", false, "\xC3\x89te"},
        ReplaceCase{"BytesAfterLettersAreNotFolded", "A{ A` @a", "a[", "x", false, "A{ A` @a"},
        ReplaceCase{"BytesBeforeLettersAreNotFolded", "A{ A` @a", "a@", "x", false, "A{ A` @a"}),
    caseName<ReplaceCase>);

// ---------------------------------------------------------------------------------------------
// Block removal, and removal to the end of the line

struct RemoveCase {
  std::string name;
  std::string line;
  std::string begin;
  std::string end;  // unused by the end-of-line table
  bool caseSensitive;
  std::string expected;
};

class RemoveBlocksTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveBlocksTest, RewritesLine) {
  const RemoveCase& c = GetParam();
  EXPECT_EQ(applyRemoveBlocks(c.line, c.begin, c.end, c.caseSensitive), c.expected);
  std::string line = c.line;
  applyRemoveBlocks(line, c.begin, c.end, c.caseSensitive, sharedScratch());
  EXPECT_EQ(line, c.expected);
}

// A block runs from a begin marker to the first end marker found from the byte after the begin's
// first byte, so the end may overlap the begin: a**b*c with ** and * gives ab*c. After each
// removal the search starts again where the block began, so a<<b>>c gives a>c. An end marker of
// exactly (EOL) turns the row into removal to the end of the line, which also trims spaces. Any
// other empty marker leaves the line as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveBlocksTest,
    ::testing::Values(
        RemoveCase{"EveryWholeBlock", "a[b]c[d]e", "[", "]", true, "ace"},
        RemoveCase{"UnclosedBlockStays", "a [b", "[", "]", true, "a [b"},
        RemoveCase{"EndBeforeBeginIgnored", "x] a [b] c", "[", "]", true, "x] a  c"},
        RemoveCase{"FirstEndClosesNestedBlock", "[[a]b]", "[", "]", true, "b]"},
        RemoveCase{"SearchResumesWhereBlockWas", "a<<b>>c", "<", ">", true, "a>c"},
        RemoveCase{"EndInsideBeginMarker", "a**b*c", "**", "*", true, "ab*c"},
        RemoveCase{"Untrimmed", " [a] ", "[", "]", true, "  "},
        RemoveCase{"CaseBlindMarkers", "a<B>b</b>c", "<b>", "</B>", false, "ac"},
        RemoveCase{"ExactMarkers", "a<B>b</b>c", "<b>", "</B>", true, "a<B>b</b>c"},
        RemoveCase{"EolMarkerRemovesToEnd", "x = 1;   // note", "//", "(EOL)", true, "x = 1;"},
        RemoveCase{"EolMarkerWithEmptyBeginTrims", "  a  ", "", "(EOL)", true, "a"},
        RemoveCase{"LowerCaseEolIsText", "a[b(eol)c", "[", "(eol)", true, "ac"},
        RemoveCase{"SpacedEolIsText", "a[b(EOL) c", "[", "(EOL) ", true, "ac"},
        RemoveCase{"EmptyBeginMatchesNothing", "a[b]c", "", "]", true, "a[b]c"},
        RemoveCase{"EmptyEndMatchesNothing", "a[b]c", "[", "", true, "a[b]c"},
        RemoveCase{"ArbitraryBytes", "\x00[\xFF]\x00"s, "[", "]", false, "\x00\x00"s}),
    caseName<RemoveCase>);

class RemoveToEndOfLineTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveToEndOfLineTest, RewritesLine) {
  const RemoveCase& c = GetParam();
  // Called once on a view of the line, checking what comes back, and once in place on a copy. The
  // in-place call here takes no scratch.
  EXPECT_EQ(applyRemoveToEndOfLine(std::string_view(c.line), c.begin, c.caseSensitive), c.expected);
  std::string line = c.line;
  applyRemoveToEndOfLine(line, c.begin, c.caseSensitive);
  EXPECT_EQ(line, c.expected);
}

// Only the first marker counts: everything from it to the end goes, then spaces, not tabs, are
// trimmed from both ends. With no match or an empty marker, the line is only trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveToEndOfLineTest,
    ::testing::Values(RemoveCase{"FromFirstMarker", "x = 1;   // a // b", "//", "", true, "x = 1;"},
                      RemoveCase{"NoMarkerStillTrims", "  plain  ", "//", "", true, "plain"},
                      RemoveCase{"TabsStay", "\ta // b", "//", "", true, "\ta"},
                      RemoveCase{"EmptyMarkerStillTrims", "  a  ", "", "", true, "a"},
                      RemoveCase{"MarkerFirst", "// all", "//", "", true, ""},
                      RemoveCase{"CaseBlind", "x REM note", "rem", "", false, "x"},
                      RemoveCase{"Exact", "x REM note", "rem", "", true, "x REM note"}),
    caseName<RemoveCase>);

// ---------------------------------------------------------------------------------------------
// Reformatting, and reformatting to the end of the line

struct FormatCase {
  std::string name;
  std::string line;
  std::string begin;
  std::string end;  // unused by the end-of-line table
  bool caseSensitive;
  std::string front;
  std::string back;
  std::string expected;
  // Rows that pass the replacement cap set this to false and expect the line exactly as it came
  // in.
  bool completed = true;
};

class ReplaceFormattingTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReplaceFormattingTest, RewritesLine) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(applyReplaceFormatting(c.line, c.begin, c.end, c.caseSensitive, c.front, c.back),
            c.expected);
  std::string line = c.line;
  // The in-place form reports whether it finished, and the line after it must equal the row's
  // expected text either way.
  EXPECT_EQ(applyReplaceFormatting(
                line, c.begin, c.end, c.caseSensitive, c.front, c.back, sharedScratch()),
            c.completed);
  EXPECT_EQ(line, c.expected);
}

// Each block becomes front, then the bytes between the markers, then back. Searching resumes at
// the front's first byte, so a front holding the begin marker is met again: a*b*c with front *
// gives a*bc. When the end overlaps the begin, the inside is empty and the rest of the begin stays
// after back, as in x***y giving x<>*y. A call may make as many replacements as the line has
// bytes; one more and it gives the line back unchanged and reports false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFormattingTest,
    ::testing::Values(
        FormatCase{
            "SameMarkers", "a *b* c *d*", "*", "*", true, "{b}", "{/b}", "a {b}b{/b} c {b}d{/b}"},
        FormatCase{"MarkersOfDifferentLength", "a((b)c", "((", ")", true, "{", "}", "a{b}c"},
        FormatCase{"UnclosedBlockStays", "a *b", "*", "*", true, "<", ">", "a *b"},
        FormatCase{"NestedBlocks", "((a))", "(", ")", true, "[", "]", "[[a]]"},
        FormatCase{"SearchResumesAtFront", "a*b*c", "*", "*", true, "*", "", "a*bc"},
        FormatCase{"EndInsideBeginGivesEmptyInside", "a**b*c", "**", "*", true, "<", ">", "a<>b*c"},
        FormatCase{"EndInsideBeginKeepsRestOfBegin", "x***y", "***", "*", true, "<", ">", "x<>*y"},
        FormatCase{"CaseBlindMarkers", "<B>x</b>", "<b>", "</B>", false, "[", "]", "[x]"},
        FormatCase{"ExactMarkers", "<B>x</b>", "<b>", "</B>", true, "[", "]", "<B>x</b>"},
        FormatCase{"EolMarkerFormatsToEnd",
                   "Note: a Note: b",
                   "Note:",
                   "(EOL)",
                   true,
                   "{i}",
                   "{/i}",
                   "{i} a Note: b{/i}"},
        FormatCase{"LowerCaseEolIsText", "a*b(eol)c", "*", "(eol)", true, "<", ">", "a<b>c"},
        FormatCase{"EmptyBeginMatchesNothing", "a*b*", "", "*", true, "<", ">", "a*b*"},
        FormatCase{"EmptyEndMatchesNothing", "a*b*", "*", "", true, "<", ">", "a*b*"},
        FormatCase{
            "ArbitraryBytes", "\xFF*\x00*"s, "*", "*", false, "\x00"s, "\xFF", "\xFF\x00\x00\xFF"s},
        FormatCase{"AsManyReplacementsAsBytesIsAllowed", "**!!", "*", "!", true, "", "!*", "!!**"},
        FormatCase{"NeverEndingIsAbandoned", "**!", "**", "!", true, "*", "*!", "**!", false},
        FormatCase{"EndingTooLateIsAbandoned", "***!", "*", "!", true, "", "!!*", "***!", false}),
    caseName<FormatCase>);

class ReplaceFormattingToEndOfLineTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReplaceFormattingToEndOfLineTest, RewritesLine) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(applyReplaceFormattingToEndOfLine(
                std::string_view(c.line), c.begin, c.caseSensitive, c.front, c.back),
            c.expected);
  std::string line = c.line;
  applyReplaceFormattingToEndOfLine(line, c.begin, c.caseSensitive, c.front, c.back);
  EXPECT_EQ(line, c.expected);
}

// Only the first begin marker is used: it becomes front, and back goes at the very end. Without a
// match, or with an empty marker, the line keeps its spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFormattingToEndOfLineTest,
    ::testing::Values(
        FormatCase{"FirstMarkerOnly",
                   "Note: a Note: b",
                   "Note:",
                   "",
                   true,
                   "{i}",
                   "{/i}",
                   "{i} a Note: b{/i}"},
        FormatCase{"NotFoundUntrimmed", " x ", "Note:", "", true, "{i}", "{/i}", " x "},
        FormatCase{"EmptyMarkerMatchesNothing", "x", "", "", true, "{i}", "{/i}", "x"},
        FormatCase{"CaseBlind", "a NOTE: b", "note:", "", false, "{i}", "{/i}", "a {i} b{/i}"},
        FormatCase{"Exact", "a NOTE: b", "note:", "", true, "{i}", "{/i}", "a NOTE: b"}),
    caseName<FormatCase>);

// ---------------------------------------------------------------------------------------------
// Header lines

struct HeaderCase {
  std::string name;
  std::string line;
  std::string search;
  std::string replacement;
  std::string expected;
};

class HeaderLineTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLineTest, RewritesLine) {
  const HeaderCase& c = GetParam();
  EXPECT_EQ(applyHeaderLine(std::string_view(c.line), c.search, c.replacement), c.expected);
  std::string line = c.line;
  applyHeaderLine(line, c.search, c.replacement);
  EXPECT_EQ(line, c.expected);
}

// A line matches when it equals the search once spaces are trimmed from both ends of each, with
// letter case counting. A match becomes the replacement exactly as given, spaces and all, so a
// blank line matches an empty or blank search. Any other line stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLineTest,
    ::testing::Values(
        HeaderCase{
            "TrimmedMatchGivesReplacementAsStored", "  Contents ", " Contents", " <H2> ", " <H2> "},
        HeaderCase{
            "LongerLineStays", "Contents of the disk", "Contents", "<H2>", "Contents of the disk"},
        HeaderCase{"LetterCaseCounts", "contents", "Contents", "<H2>", "contents"},
        HeaderCase{"TabIsNotTrimmed", "\tContents", "Contents", "<H2>", "\tContents"},
        HeaderCase{"EmptySearchMatchesBlankLine", "   ", "", "<HR>", "<HR>"},
        HeaderCase{"BlankSearchMatchesEmptyLine", "", "  ", "<HR>", "<HR>"},
        HeaderCase{"EmptySearchLeavesOtherLines", " x ", "", "<HR>", " x "}),
    caseName<HeaderCase>);

// ---------------------------------------------------------------------------------------------
// Agreement with a literal rendering of the rule loops: 1-based positions, the line rebuilt on
// every match. Slow, but easy to check by eye; it catches offset slips in the fast versions.

namespace literal {

// The most matches that literal search-and-replace and block removal make before giving up with
// nullopt. Callers then skip the comparison, so a rule that keeps matching cannot hold up the
// test.
constexpr int kStepBound = 5000;

bool sameByte(char a, char b, bool caseSensitive) {
  // Case-blind comparison folds only A to Z, adding 32 to reach the matching lower-case letter.
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return caseSensitive ? a == b : fold(a) == fold(b);
}

// Position of s in l at p or later, 1-based; 0 when there is none or p lies beyond the end.
std::size_t find(const std::string& l, const std::string& s, std::size_t p, bool caseSensitive) {
  // Positions count from 1, and 0 is reserved for not found, so p = 0 also returns 0.
  if (p < 1 || p > l.size()) return 0;
  // The last start tried is where s ends on the final byte: for a 5-byte line and a 2-byte search,
  // starts 1 to 4.
  for (std::size_t i = p; i + s.size() <= l.size() + 1; ++i) {
    std::size_t j = 0;
    while (j < s.size() && sameByte(l[i - 1 + j], s[j], caseSensitive)) ++j;
    if (j == s.size()) return i;
  }
  return 0;
}

std::string left(const std::string& l, std::size_t n) { return l.substr(0, std::min(n, l.size())); }
// Takes the text from 1-based position p to the end. A p one past the last byte gives an empty
// text, as when an end marker closes the line.
std::string rest(const std::string& l, std::size_t p) {
  return p > l.size() ? "" : l.substr(p - 1);
}

std::string trim(const std::string& l) {
  std::size_t first = 0;
  std::size_t last = l.size();
  while (first < last && l[first] == ' ') ++first;
  while (last > first && l[last - 1] == ' ') --last;
  return l.substr(first, last - first);
}

std::optional<std::string> searchAndReplace(std::string l, const std::string& s,
                                            const std::string& r, bool caseSensitive) {
  if (s.empty()) return l;
  // A search starting with a double quote or an apostrophe always puts in that one character,
  // whatever the replacement, so "" collapses a run of quotes to one.
  const std::string piece = s[0] == '"' ? "\"" : s[0] == '\'' ? "'" : r;
  // Whether the piece holds the search. If so, the next search starts after the piece; otherwise
  // it starts at the piece's first byte, where a new match may begin in the piece and run into the
  // text after it.
  const bool pastPiece = find(piece, s, 1, caseSensitive) > 0;
  int steps = 0;
  for (std::size_t p = 1; p > 0;) {
    p = find(l, s, p, caseSensitive);
    if (p > 0) {
      if (++steps > kStepBound) return std::nullopt;
      l = left(l, p - 1) + piece + rest(l, p + s.size());
      if (pastPiece) p += piece.size();
    }
  }
  return l;
}

std::string removeToEndOfLine(std::string l, const std::string& b, bool caseSensitive) {
  const std::size_t p = b.empty() ? 0 : find(l, b, 1, caseSensitive);
  if (p > 0) l = left(l, p - 1);
  return trim(l);
}

std::optional<std::string> removeBlocks(std::string l, const std::string& b, const std::string& e,
                                        bool caseSensitive) {
  // Checked before the emptiness test, so an empty begin marker with (EOL) still trims the line.
  if (e == "(EOL)") return removeToEndOfLine(l, b, caseSensitive);
  if (b.empty() || e.empty()) return l;
  int steps = 0;
  for (std::size_t p = 1, q = 1; p > 0 && q > 0;) {
    p = find(l, b, p, caseSensitive);
    // The end marker is sought from the byte after the begin's first byte, so it may lie inside
    // the begin marker itself. The next round looks for a begin from p again, where the block was.
    q = find(l, e, p + 1, caseSensitive);
    if (p > 0 && q > 0) {
      if (++steps > kStepBound) return std::nullopt;
      l = left(l, p - 1) + rest(l, q + e.size());
    }
  }
  return l;
}

std::string formatToEndOfLine(std::string l, const std::string& b, bool caseSensitive,
                              const std::string& f, const std::string& t) {
  const std::size_t p = b.empty() ? 0 : find(l, b, 1, caseSensitive);
  if (p > 0) l = left(l, p - 1) + f + rest(l, p + b.size()) + t;
  return l;
}

// The line and whether the call completed; the replacement cap also bounds the steps.
std::pair<std::string, bool> replaceFormatting(std::string l, const std::string& b,
                                               const std::string& e, bool caseSensitive,
                                               const std::string& f, const std::string& t) {
  if (e == "(EOL)") return {formatToEndOfLine(l, b, caseSensitive, f, t), true};
  if (b.empty() || e.empty()) return {l, true};
  // Kept so that an abandoned call can give back the line exactly as it came in.
  const std::string received = l;
  std::size_t replacements = 0;
  for (std::size_t p = 1, q = 1; p > 0 && q > 0;) {
    p = find(l, b, p, caseSensitive);
    q = find(l, e, p + 1, caseSensitive);
    if (p > 0 && q > 0) {
      // The cap is the received line's length: a 4-byte line allows four replacements, and a fifth
      // abandons the call with false.
      if (++replacements > received.size()) return {received, false};
      // Signed, because an end inside the begin marker puts q before the byte after the begin. For
      // x***y with *** and *, p = 2 and q = 3, so the length is 3 − 5 = −2 and the inside is
      // empty.
      const auto insideLength = static_cast<long long>(q) - static_cast<long long>(p + b.size());
      const std::string inside =
          insideLength > 0 ? l.substr(p + b.size() - 1, static_cast<std::size_t>(insideLength))
                           : "";
      // The next round searches from p, the front's first byte, so a begin marker inside the front
      // is found again.
      l = left(l, p - 1) + f + inside + t + rest(l, q + e.size());
    }
  }
  return {l, true};
}

}  // namespace literal

// Random text over a few bytes. The narrow alphabet makes rule texts overlap each other and the
// inserted pieces often, which is where offset slips show.
std::string randomText(std::mt19937& rng, std::size_t maxLength, bool narrow) {
  static constexpr std::string_view kWide = "aAb*!\"' ";
  static constexpr std::string_view kNarrow = "a*A";
  const std::string_view alphabet = narrow ? kNarrow : kWide;
  // The length is drawn from 0 to maxLength inclusive, so empty rule texts and empty lines come up
  // too.
  std::string text(rng() % (maxLength + 1), ' ');
  for (char& c : text) c = alphabet[rng() % alphabet.size()];
  return text;
}

TEST(TextRulesLiteralTest, FastRulesAgreeWithLiteralLoops) {
  std::mt19937 rng(1234567);
  RuleScratch scratch;
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    // Mostly short lines, where offsets matter; some long ones, which make the buffers grow.
    // `first` is the search text or begin marker, `second` the end marker, and `front` doubles
    // as the replacement.
    const bool narrow = round % 2 == 0;
    const std::string line = randomText(rng, round % 8 == 0 ? 400 : 12, narrow);
    const std::string first = randomText(rng, 3, narrow);
    // About one round in ten takes the end-of-line marker as the end, to reach the end-of-line
    // branches of block removal and reformatting.
    const std::string second =
        rng() % 10 == 0 ? std::string(kEndOfLineMarker) : randomText(rng, 3, narrow);
    const std::string front = randomText(rng, 5, narrow);
    const std::string back = randomText(rng, 5, narrow);
    const bool caseSensitive = rng() % 2 == 0;
    SCOPED_TRACE("line " + printable(line) + " first " + printable(first) + " second " +
                 printable(second) + " front " + printable(front) + " back " + printable(back) +
                 (caseSensitive ? " exact" : " case-blind"));

    // A nullopt means the literal loop passed its step bound, and this rule is not compared in
    // this round.
    if (const auto expected = literal::searchAndReplace(line, first, front, caseSensitive)) {
      std::string actual = line;
      applySearchAndReplace(actual, first, front, caseSensitive, scratch);
      EXPECT_EQ(printable(actual), printable(*expected)) << "search and replace";
      ++compared;
    }
    if (const auto expected = literal::removeBlocks(line, first, second, caseSensitive)) {
      std::string actual = line;
      applyRemoveBlocks(actual, first, second, caseSensitive, scratch);
      EXPECT_EQ(printable(actual), printable(*expected)) << "remove blocks";
      ++compared;
    }
    // Reformatting is compared every round, since its replacement cap ends the literal loop,
    // whether it finished or was abandoned.
    const auto [expected, completed] =
        literal::replaceFormatting(line, first, second, caseSensitive, front, back);
    std::string actual = line;
    EXPECT_EQ(applyReplaceFormatting(actual, first, second, caseSensitive, front, back, scratch),
              completed);
    EXPECT_EQ(printable(actual), printable(expected)) << "replace formatting";
    ++compared;
  }
  // The step bound only guards against a runaway; nearly every case must have been compared.
  EXPECT_GT(compared, 3 * 4000 * 9 / 10);
}

// A front text that holds the begin marker makes each block start inside the last one, and what
// is known of the text after a block must then outlive many replacements. Long lines of a
// repeated unit keep such runs going for hundreds of steps, finished or abandoned.
TEST(TextRulesLiteralTest, BlocksStartingInTheirOwnFrontAgreeWithLiteralLoop) {
  std::mt19937 rng(8642);
  RuleScratch scratch;
  int finished = 0;
  int abandoned = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string begin = randomText(rng, 2, true) + "a";
    const std::string end = "A" + randomText(rng, 2, true);
    // The front holds the whole begin marker, so after each replacement the next block starts
    // inside the front just put.
    const std::string front = randomText(rng, 2, true) + begin + randomText(rng, 2, true);
    const std::string back = randomText(rng, 3, true);
    // A unit starting with a, the last byte of begin, is repeated until the line has at least 50
    // to 549 bytes.
    const std::string unit = "a" + randomText(rng, 5, true);
    std::string line;
    const std::size_t length = 50 + rng() % 500;
    while (line.size() < length) line += unit;
    const bool caseSensitive = rng() % 2 == 0;
    SCOPED_TRACE("line " + printable(line) + " begin " + printable(begin) + " end " +
                 printable(end) + " front " + printable(front) + " back " + printable(back) +
                 (caseSensitive ? " exact" : " case-blind"));
    const auto [expected, completed] =
        literal::replaceFormatting(line, begin, end, caseSensitive, front, back);
    std::string actual = line;
    EXPECT_EQ(applyReplaceFormatting(actual, begin, end, caseSensitive, front, back, scratch),
              completed);
    EXPECT_EQ(printable(actual), printable(expected));
    ++(completed ? finished : abandoned);
  }
  // Both outcomes must have been compared often.
  EXPECT_GT(finished, 300);
  EXPECT_GT(abandoned, 100);
}

// Blocks that end in the back text just put, each leaving a byte after it, nest one level deeper
// per step and pile those bytes up after the work: hundreds of them, which must come out in order
// when the opening markers run out.
TEST(TextRulesLiteralTest, BlocksEndingInTheirOwnBackAgreeWithLiteralLoop) {
  RuleScratch scratch;
  for (const std::size_t depth : {1U, 2U, 40U, 300U, 1000U}) {
    for (const bool caseSensitive : {true, false}) {
      // Depth opening brackets, then x)tail. The first block ends at the only ), and each later
      // block ends at the ) inside the back just put. For depth 2, ((x)tail becomes <(x>)ytail and
      // then <<x>>)yytail, leaving one more y per step.
      const std::string line = std::string(depth, '(') + "x)tail";
      const std::string back = caseSensitive ? ">)y" : ">)Y";
      const auto [expected, completed] =
          literal::replaceFormatting(line, "(", ")", caseSensitive, "<", back);
      // Each step uses one opening bracket. Depth steps therefore never reach the cap of depth + 6
      // bytes, and the literal loop always finishes.
      ASSERT_TRUE(completed);
      std::string actual = line;
      EXPECT_TRUE(applyReplaceFormatting(actual, "(", ")", caseSensitive, "<", back, scratch));
      EXPECT_EQ(actual, expected) << "depth " << depth;
    }
  }
}

// The one-pass form of block reformatting, wherever it is allowed, against the literal loop: the
// marker and line share a narrow alphabet, the pieces come from a wider one that may or may not
// hold the marker's bytes.
TEST(TextRulesLiteralTest, PlainBlockFormattingAgreesWithLiteralLoop) {
  std::mt19937 rng(2468);
  RuleScratch scratch;
  int compared = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string line = randomText(rng, round % 8 == 0 ? 300 : 14, true);
    // Two rounds in three draw the marker from the line's narrow alphabet; the rest draw it from
    // the wide one.
    const std::string marker = randomText(rng, 3, round % 3 != 0);
    const std::string front = randomText(rng, 4, false);
    const std::string back = randomText(rng, 4, false);
    const bool caseSensitive = rng() % 2 == 0;
    const TextPattern pattern(marker, caseSensitive);
    // The one-pass form is tried only where plainBlocks accepts the same marker as both begin and
    // end with these pieces. Other rounds are skipped and not counted.
    if (!plainBlocks(pattern, pattern, front, back)) continue;
    SCOPED_TRACE("line " + printable(line) + " marker " + printable(marker) + " front " +
                 printable(front) + " back " + printable(back) +
                 (caseSensitive ? " exact" : " case-blind"));
    const auto [expected, completed] =
        literal::replaceFormatting(line, marker, marker, caseSensitive, front, back);
    // Where the one-pass form is allowed, the literal loop is expected always to finish within its
    // cap.
    EXPECT_TRUE(completed);
    std::string actual = line;
    applyPlainBlockFormatting(actual, pattern, front, back, scratch);
    EXPECT_EQ(printable(actual), printable(expected));
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

// The 32-byte steps of bits() against the lookup per byte: never a bit fewer (a rule would be
// passed over where it matches), and no bit more while every required byte has a class.
TEST(ByteClassesTest, VectorStepsAgreeWithTheLookupPerByte) {
  std::mt19937 rng(97531);
  // ASCII texts use the printable bytes 32 to 126; the others draw from all 256 byte values.
  auto randomBytes = [&](std::size_t length, bool ascii) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(ascii ? 32 + rng() % 95 : rng() % 256);
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    ByteClasses classes;
    const std::size_t texts = 1 + static_cast<std::size_t>(round % 30);
    for (std::size_t t = 0; t < texts; ++t) {
      // The mask that require returns is not needed here, and the cast drops it without a warning.
      static_cast<void>(
          classes.require(randomBytes(1 + rng() % 5, rng() % 4 != 0), rng() % 2 == 0));
    }
    // Called once all texts are required, and before any call to bits().
    classes.vectorise();
    for (int line = 0; line < 40; ++line) {
      const std::string text = randomBytes(rng() % 150, line % 3 != 0);
      const std::uint64_t exact = classes.scalarBits(text);
      const std::uint64_t bits = classes.bits(text);
      SCOPED_TRACE("round " + std::to_string(round) + " line " + printable(text));
      // bits may hold extra bits, but every bit of the exact result must be among them.
      EXPECT_EQ(bits & exact, exact);
      // At most three bytes a text: ten texts never need more than 32 classes.
      if (texts <= 10) {
        EXPECT_EQ(bits, exact);
      }
    }
  }
}

// Longer rule texts and lines than above, over alphabets that make the searches take each of
// their ways (a rare byte, a letter in either case, two common bytes tested many starts at a
// time), with matches near the ends of the line where the block searches meet their edges.
TEST(TextRulesLiteralTest, SearchesAgreeWithLiteralLoopsOnLongerTexts) {
  static constexpr std::string_view kAlphabets[] = {"ab", "aB ", "e.g", "aA*", "the "};
  std::mt19937 rng(7654321);
  RuleScratch scratch;
  for (int round = 0; round < 3000; ++round) {
    const std::string_view alphabet =
        kAlphabets[static_cast<std::size_t>(round) % std::size(kAlphabets)];
    auto text = [&](std::size_t minLength, std::size_t maxLength) {
      std::string t(minLength + rng() % (maxLength - minLength + 1), ' ');
      for (char& c : t) c = alphabet[rng() % alphabet.size()];
      return t;
    };
    const std::string search = text(1, round % 3 == 0 ? 40 : 6);
    std::string line = text(0, round % 4 == 0 ? 300 : 40);
    // Half the rounds plant the search at the very start or the very end of the line, where the
    // searches meet their edges.
    if (rng() % 2 == 0 && line.size() >= search.size()) {
      line.replace(rng() % 2 == 0 ? 0 : line.size() - search.size(), search.size(), search);
    }
    const bool caseSensitive = rng() % 2 == 0;
    SCOPED_TRACE("line " + printable(line) + " search " + printable(search) +
                 (caseSensitive ? " exact" : " case-blind"));
    const std::size_t expected = literal::find(line, search, 1, caseSensitive);
    const std::size_t found = TextPattern(search, caseSensitive).find(line, 0);
    // The pattern's result is mapped to the literal's form: npos to 0, and a 0-based position p to
    // p + 1.
    EXPECT_EQ(found == std::string::npos ? 0 : found + 1, expected);

    // A line that holds a match has every bit the search text requires.
    ByteClasses classes;
    // require gives the bits a line must hold to contain the search. The check is made only where
    // the literal search found a match.
    const std::uint64_t needed = classes.require(search, caseSensitive);
    if (expected > 0) {
      EXPECT_EQ(classes.bits(line) & needed, needed);
    }

    if (const auto replaced =
            literal::searchAndReplace(line, search, "<" + search + ">", caseSensitive)) {
      std::string actual = line;
      applySearchAndReplace(actual, search, "<" + search + ">", caseSensitive, scratch);
      EXPECT_EQ(printable(actual), printable(*replaced)) << "search and replace";
    }
  }
}

}  // namespace
}  // namespace loomwick::engine
