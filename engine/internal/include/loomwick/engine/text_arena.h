#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace loomwick::engine {

// Many short texts kept end to end in one buffer, each known by where it starts and how long it
// is. A run holds a few texts per input file to its end; as std::string each would cost 32 bytes
// and, past 15 bytes, a heap block besides.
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

  // Valid until the next add() or clear().
  [[nodiscard]] std::string_view operator[](Ref ref) const {
    return {m_bytes.data() + ref.at, ref.size};
  }
  [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
  void clear() { m_bytes.clear(); }

 private:
  std::string m_bytes;
  std::size_t m_maxBytes;
};

}  // namespace loomwick::engine
