#include "loomwick/engine/detail/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loomwick/engine/error.h"

namespace loomwick::engine {
namespace {

TEST(TextArena, KeepsEachTextWholeAsTheArenaGrows) {
  TextArena arena;
  std::vector<std::pair<TextArena::Ref, std::string>> kept;
  // Enough texts, of lengths around the small-string size, to fill several blocks, and now and
  // then one longer than a block, which must still read back whole.
  for (std::size_t i = 0; i < 5000; ++i) {
    std::string text(i % 1000 == 999 ? 100000 + i * 40 : i % 40, static_cast<char>('a' + i % 26));
    text += std::to_string(i);
    kept.emplace_back(arena.add(text), text);
  }
  const TextArena::Ref empty = arena.add("");
  for (const auto& [ref, text] : kept) EXPECT_EQ(arena[ref], text);
  EXPECT_EQ(arena[empty], "");
}

TEST(TextArena, KeepsPartsEndToEndAsOneText) {
  TextArena arena;
  arena.add("before");
  const TextArena::Ref joined =
      arena.add({"TEXT", "", "lwa.htm", std::string_view("A \0 title", 9)});
  EXPECT_EQ(arena[joined], std::string("TEXTlwa.htmA ") + '\0' + " title");
  EXPECT_EQ(arena[(TextArena::Ref{joined.at, 4})], "TEXT");
}

// Past its limit an arena refuses the whole text and stays as it was: offsets of 32 bits must
// never wrap round to point at another file's name.
TEST(TextArena, RefusesWhatWouldPassItsLimit) {
  TextArena arena(10);
  const TextArena::Ref first = arena.add("12345");
  EXPECT_THROW(arena.add({"abc", "def"}), Error);
  EXPECT_EQ(arena.size(), 5u);
  const TextArena::Ref last = arena.add("67890");
  EXPECT_EQ(arena[first], "12345");
  EXPECT_EQ(arena[last], "67890");
  EXPECT_THROW(arena.add("x"), Error);
  EXPECT_NO_THROW(arena.add(""));
  EXPECT_EQ(TextArena(TextArena::kMaxBytes + 1000).add("x").at, 0u);
}

}  // namespace
}  // namespace loomwick::engine
