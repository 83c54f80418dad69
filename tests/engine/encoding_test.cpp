#include "loomwick/engine/detail/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace loomwick::engine {
namespace {

// The byte tests work on blocks of 8 or 16 bytes and finish byte by byte, so every case is
// tried at each offset across the first blocks, with text after it and without.
constexpr std::size_t kOffsets = 40;

std::string at(std::size_t offset, std::string_view piece, std::size_t after) {
  return std::string(offset, 'x') + std::string(piece) + std::string(after, 'y');
}

struct EscapeCase {
  std::string_view byte;
  std::string_view escaped;
};

TEST(HtmlEscape, FindsAndEscapesEachSpecialByteAtEveryOffset) {
  const EscapeCase cases[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}};
  std::string out;
  for (const EscapeCase& c : cases) {
    for (std::size_t offset = 0; offset < kOffsets; ++offset) {
      for (const std::size_t after : {0U, 1U, 17U}) {
        const std::string text = at(offset, c.byte, after);
        EXPECT_TRUE(needsHtmlEscape(text)) << text;
        escapeHtml(text, out);
        EXPECT_EQ(out, at(offset, c.escaped, after)) << text;
      }
    }
  }
}

TEST(HtmlEscape, LeavesTextWithoutSpecialBytesAlone) {
  // Neighbours of the special bytes, and the same bytes with the high bit set.
  const std::string_view pieces[] = {"", "=", "?", ";", "%", "\xa6", "\xbc", "\xbe", "caf\xc3\xa9"};
  std::string out;
  for (const std::string_view piece : pieces) {
    for (std::size_t offset = 0; offset < kOffsets; ++offset) {
      const std::string text = at(offset, piece, 16);
      EXPECT_FALSE(needsHtmlEscape(text)) << text;
      escapeHtml(text, out);
      EXPECT_EQ(out, text);
    }
  }
}

TEST(HtmlEscape, EscapesEverySpecialByteOfARun) {
  // Several in one block, and runs that cross from one block to the next.
  std::string out;
  for (std::size_t offset = 0; offset < kOffsets; ++offset) {
    escapeHtml(at(offset, "a<b>&c>>&&<<", 3), out);
    EXPECT_EQ(out, at(offset, "a&lt;b&gt;&amp;c&gt;&gt;&amp;&amp;&lt;&lt;", 3));
  }
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
};

TEST(Utf8Check, JudgesASequenceTheSameAtEveryOffset) {
  const Utf8Case cases[] = {
      {"\xc3\xa9", true},          // é
      {"\xe2\x82\xac", true},      // €
      {"\xf0\x9f\x98\x80", true},  // a code point past U+FFFF
      {"\xef\xbf\xbf", true},      // U+FFFF
      {"\xc3", false},             // cut short
      {"\xe2\x82", false},         // cut short
      {"\xc3"
       "a",
       false},                      // no continuation byte
      {"\xa9", false},              // continuation byte alone
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff", false},
  };
  for (const Utf8Case& c : cases) {
    for (std::size_t offset = 0; offset < kOffsets; ++offset) {
      for (const std::size_t after : {0U, 1U, 9U}) {
        const std::string text = at(offset, c.bytes, after);
        // A sequence cut short at the very end of the text is still invalid; one followed by
        // ASCII is invalid all the same.
        EXPECT_EQ(isValidUtf8(text), c.valid) << "offset " << offset << ", " << after << " after";
      }
    }
  }
}

TEST(Utf8Check, AsciiOfAnyLengthIsValid) {
  for (std::size_t length = 0; length < kOffsets; ++length) {
    EXPECT_TRUE(isValidUtf8(std::string(length, '\x7f'))) << length;
  }
}

struct StartCase {
  std::string_view label;
  std::string bytes;
  InputStart expected;
};

class InputStartOf : public ::testing::TestWithParam<StartCase> {};
TEST_P(InputStartOf, FollowsTable) {
  EXPECT_EQ(inspectInputStart(GetParam().bytes), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Encoding, InputStartOf,
    ::testing::Values(StartCase{"text", "plain\r\n", InputStart::Text},
                      StartCase{"empty", "", InputStart::Text},
                      StartCase{"nul_first", std::string("\0x", 2), InputStart::Binary},
                      StartCase{
                          "nul_last_counted", std::string(7999, 'a') + '\0', InputStart::Binary},
                      StartCase{"nul_past_start", std::string(8000, 'a') + '\0', InputStart::Text},
                      StartCase{"utf16le", std::string("\xFF\xFEx\0", 4), InputStart::Utf16Le},
                      StartCase{"utf16be", std::string("\xFE\xFF\0x", 4), InputStart::Utf16Be},
                      StartCase{"utf8_bom", "\xEF\xBB\xBFtext", InputStart::Text}),
    [](const auto& row) { return std::string(row.param.label); });

struct WideCase {
  std::string_view label;
  std::string bytes;  // with the byte-order mark
  bool bigEndian;
  std::string_view expected;
  bool wellFormed;
};

class Utf16Decoding : public ::testing::TestWithParam<WideCase> {};
TEST_P(Utf16Decoding, GivesUtf8AndMarksWhatIsNoCharacter) {
  const WideCase& c = GetParam();
  std::string out = "left over";
  EXPECT_EQ(decodeUtf16(c.bytes, c.bigEndian, out), c.wellFormed);
  EXPECT_EQ(out, c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Encoding, Utf16Decoding,
    ::testing::Values(
        WideCase{"little", std::string("\xFF\xFEH\0\xE9\0", 6), false, "H\xC3\xA9", true},
        WideCase{"big", std::string("\xFE\xFF\0H\0\xE9", 6), true, "H\xC3\xA9", true},
        WideCase{
            "pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), false, "\xF0\x9F\x98\x80", true},
        WideCase{"bom_only", "\xFF\xFE", false, "", true},
        WideCase{"lone_low_surrogate",
                 std::string("\xFF\xFE\x00\xDCx\0", 6),
                 false,
                 "\xEF\xBF\xBDx",
                 false},
        WideCase{"lone_high_surrogate_at_end",
                 std::string("\xFF\xFEx\0\x00\xD8", 6),
                 false,
                 "x\xEF\xBF\xBD",
                 false},
        WideCase{"odd_last_byte", std::string("\xFF\xFEx\0!", 5), false, "x\xEF\xBF\xBD", false}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
