#include "loomwick/engine/page_clashes.h"

#include <algorithm>
#include <numeric>

namespace loomwick::engine {

PageClashes::PageClashes(std::size_t count, const PageNameOf& pageName, std::string_view reserved) {
  std::vector<std::uint32_t> byName(count);
  std::iota(byName.begin(), byName.end(), std::uint32_t{0});
  std::ranges::sort(byName, [&pageName](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = pageName(a);
    const std::string_view y = pageName(b);
    return x != y ? x < y : a < b;
  });
  for (std::size_t first = 0; first < count;) {
    const std::string_view name = pageName(byName[first]);
    std::size_t end = first + 1;
    while (end < count && pageName(byName[end]) == name) ++end;
    const bool shared = end - first > 1;
    if (shared || name == reserved) {
      const auto at = static_cast<std::uint32_t>(m_holders.size());
      if (name == reserved) m_reserved = at;
      m_holders.push_back(kNone);
      for (std::size_t i = first; i < end; ++i) m_members.push_back({byName[i], at, shared});
    }
    first = end;
  }
  std::ranges::sort(m_members, {}, &Member::file);
}

const PageClashes::Member* PageClashes::find(std::uint32_t file) const {
  const auto member = std::ranges::lower_bound(m_members, file, {}, &Member::file);
  return member != m_members.end() && member->file == file ? &*member : nullptr;
}

bool PageClashes::isShared(std::uint32_t file) const {
  const Member* member = find(file);
  return member != nullptr && member->shared;
}

std::uint32_t PageClashes::write(std::uint32_t file) {
  const Member* member = find(file);
  if (member == nullptr) return kNone;
  return std::exchange(m_holders[member->name], file);
}

std::uint32_t PageClashes::holderOfReserved() const {
  return m_reserved == kNone ? kNone : m_holders[m_reserved];
}

}  // namespace loomwick::engine
