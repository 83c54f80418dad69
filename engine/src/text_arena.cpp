#include "loomwick/engine/text_arena.h"

#include <algorithm>

#include "loomwick/engine/error.h"
#include "loomwick/engine/run_summary.h"

namespace loomwick::engine {

TextArena::TextArena(std::size_t maxBytes) : m_maxBytes(std::min(maxBytes, kMaxBytes)) {}

TextArena::Ref TextArena::add(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  if (size > m_maxBytes - m_bytes.size()) {
    throw Error("more than " + groupedNumber(m_maxBytes) +
                " bytes of file names, page names and titles to keep");
  }
  const Ref ref{static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(size)};
  for (const std::string_view part : parts) m_bytes.append(part);
  return ref;
}

}  // namespace loomwick::engine
