#include "loomwick/engine/line_reader.h"

#include <gtest/gtest.h>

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
    struct Cursor {
      std::string_view rest;
      std::size_t chunk;
    } cursor{text, chunk};
    auto source = [](void* context, char* buffer, std::size_t size) -> std::size_t {
      auto* c = static_cast<Cursor*>(context);
      std::size_t n = std::min({size, c->chunk, c->rest.size()});
      c->rest.copy(buffer, n);
      c->rest.remove_prefix(n);
      return n;
    };
    LineSplitter splitter(source, &cursor, true);
    std::vector<std::string> lines;
    std::string_view line;
    while (splitter.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, expected) << "chunk " << chunk;
  }
}

}  // namespace
}  // namespace loomwick::engine
