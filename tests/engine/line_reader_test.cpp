#include "loomwick/engine/detail/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loomwick::engine {
namespace {

struct SplitCase {
  std::string_view label;
  std::string_view input;
  std::vector<std::string> lines;
};

const SplitCase kSplits[] = {
    {"empty_file", "", {}},
    {"crlf", "a\r\nb\r\n", {"a", "b"}},
    {"cr_only", "a\rb\r", {"a", "b"}},
    {"lf_only", "a\nb\n", {"a", "b"}},
    {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
    {"last_line_without_end", "a\r\nb", {"a", "b"}},
    {"blank_lines_kept", "\r\n\r\nx\n\n", {"", "", "x", ""}},
    {"lf_cr_is_two_ends", "a\n\rb", {"a", "", "b"}},
    {"cr_cr_lf", "a\r\r\nb", {"a", "", "b"}},
    {"byte_order_mark_dropped", "\xEF\xBB\xBFtitle\r\n", {"title"}},
    {"byte_order_mark_only_at_start", "a\n\xEF\xBB\xBF", {"a", "\xEF\xBB\xBF"}},
    {"nul_and_high_bytes", std::string_view("a\0\xff\n", 4), {std::string("a\0\xff", 3)}},
};

// Hands out a text at most `chunk` bytes per read.
struct TextSource {
  std::string_view rest;
  std::size_t chunk = SIZE_MAX;

  static std::size_t read(void* context, char* buffer, std::size_t size) {
    auto* self = static_cast<TextSource*>(context);
    const std::size_t n = std::min({size, self->chunk, self->rest.size()});
    self->rest.copy(buffer, n);
    self->rest.remove_prefix(n);
    return n;
  }
};

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};
TEST_P(LineSplitting, EndsLinesAtCrLfCrOrLf) {
  EXPECT_EQ(splitLines(GetParam().input, true), GetParam().lines);
}
INSTANTIATE_TEST_SUITE_P(Lines, LineSplitting, ::testing::ValuesIn(kSplits),
                         [](const auto& row) { return std::string(row.param.label); });

// Feeds the splitter a few bytes at a time, so line ends and the byte-order mark fall across
// buffer refills.
TEST(LineSplitting, SameLinesWhateverTheChunkSize) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 3000; ++i) {
    text += std::string(static_cast<std::size_t>(i % 7 + 1), 'x');
    text += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\r" : "\n";
  }
  text += std::string(300000, 'y');  // a line longer than one read
  const std::vector<std::string> expected = splitLines(text, true);
  ASSERT_EQ(expected.size(), 3001u);
  EXPECT_EQ(expected.back().size(), 300000u);

  for (std::size_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
    TextSource source{text, chunk};
    LineSplitter splitter(&TextSource::read, &source, true);
    std::vector<std::string> lines;
    std::string_view line;
    while (splitter.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, expected) << "chunk " << chunk;
  }
}

// The last line is handed out after the read that finds the end of the input, and that read may
// have grown the buffer first. Lengths sweep each point where the buffer grows, for every way the
// input may end.
TEST(LineSplitting, LastLineOfAnyLengthSurvivesTheEndOfTheInput) {
  constexpr std::size_t kHalf = LineSplitter::kChunkSize / 2;
  const std::string_view first = "Notes";
  const struct {
    std::string_view label;
    std::string_view bytes;
    LineEnd end;
  } kEnds[] = {{"nothing", "", LineEnd::None},
               {"CR", "\r", LineEnd::Cr},
               {"LF", "\n", LineEnd::Lf},
               {"CR LF", "\r\n", LineEnd::CrLf}};
  for (std::size_t step = 1; step <= 10; ++step) {
    for (const std::size_t length : {step * kHalf - 7, step * kHalf - 1, step * kHalf + 1}) {
      for (const auto& ending : kEnds) {
        SCOPED_TRACE(::testing::Message()
                     << "last line of " << length << " bytes, ended by " << ending.label);
        std::string text(first);
        text += '\n';
        text.append(length, 'a');
        text += ending.bytes;
        TextSource source{text};
        LineSplitter splitter(&TextSource::read, &source, true);
        std::string_view line;
        LineEnd end{};
        ASSERT_TRUE(splitter.next(line, end));
        EXPECT_EQ(line, first);
        ASSERT_TRUE(splitter.next(line, end));
        EXPECT_EQ(line.size(), length);
        EXPECT_EQ(line.find_first_not_of('a'), std::string_view::npos);
        EXPECT_EQ(end, ending.end);
        EXPECT_FALSE(splitter.next(line, end));
      }
    }
  }
}

}  // namespace
}  // namespace loomwick::engine
