#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace loomwick::engine {

// Many short texts kept end to end in blocks, each known by where it starts and how long it is.
// A run holds a few texts per input file to its end; as std::string each would cost 32 bytes and,
// past 15 bytes, a heap block besides. The blocks are never moved: a buffer grown by doubling
// would copy all it holds each time, and for that moment hold it twice.
class TextArena {
 public:
  struct Ref {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  // What 32-bit offsets reach.
  static constexpr std::size_t kMaxBytes = UINT32_MAX;

  // `maxBytes` (at most kMaxBytes) lowers the limit, for tests.
  explicit TextArena(std::size_t maxBytes = kMaxBytes);

  // Keeps the texts end to end, as one. Throws loomwick::Error when the arena would pass its
  // limit; it is then as it was.
  Ref add(std::initializer_list<std::string_view> parts);
  Ref add(std::string_view text) { return add({text}); }

  // Valid as long as the arena, up to clear().
  [[nodiscard]] std::string_view operator[](Ref ref) const {
    if (ref.size == 0) return {};
    return {m_blocks[ref.at >> kBlockBits] + (ref.at & (kBlockSize - 1)), ref.size};
  }
  // The offsets used, with the ends of blocks that a text did not fit.
  [[nodiscard]] std::size_t size() const { return m_size; }
  void clear();

 private:
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  std::vector<std::unique_ptr<char[]>> m_storage;
  // Where each block of kBlockSize offsets is; a text longer than a block gets blocks of its own,
  // end to end in one piece of storage.
  std::vector<char*> m_blocks;
  std::size_t m_size = 0;
  std::size_t m_maxBytes;
};

}  // namespace loomwick::engine
