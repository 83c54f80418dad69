#include "loomwick/engine/detail/text_arena.h"

#include <algorithm>
#include <cstring>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

TextArena::TextArena(std::size_t maxBytes) : m_maxBytes(std::min(maxBytes, kMaxBytes)) {}

TextArena::Ref TextArena::add(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  if (size == 0) return {};
  // The last storage ends where the offsets given out so far end: a text that does not fit in
  // what is left of it starts in storage of its own.
  std::size_t at = m_size;
  const std::size_t end = m_blocks.size() * kBlockSize;
  const bool fits = size <= end - at;
  if (!fits) at = end;
  if (at > m_maxBytes || size > m_maxBytes - at) {
    throw Error("more than " + groupedNumber(m_maxBytes) +
                " bytes of file names, page names and titles to keep");
  }
  if (!fits) {
    const std::size_t blocks = (size + kBlockSize - 1) / kBlockSize;
    m_storage.reserve(m_storage.size() + 1);
    m_blocks.reserve(m_blocks.size() + blocks);
    m_storage.push_back(std::make_unique_for_overwrite<char[]>(blocks * kBlockSize));
    for (std::size_t i = 0; i < blocks; ++i)
      m_blocks.push_back(m_storage.back().get() + i * kBlockSize);
  }
  char* out = m_blocks[at >> kBlockBits] + (at & (kBlockSize - 1));
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  m_size = at + size;
  return {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)};
}

void TextArena::clear() {
  m_blocks.clear();
  m_storage.clear();
  m_size = 0;
}

}  // namespace loomwick::engine
