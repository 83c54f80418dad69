/*
 * Groups files that would get the same page name. An open-addressing hash table maps each file to
 * the first file carrying its name. Files whose name is shared, or equals `reserved`, get a Member
 * entry that points to one holder slot per distinct name. `write` records the latest file for a
 * name and returns the previous one. `holderOfReserved` reads the slot of the reserved name.
 */
#include "loomwick/engine/detail/page_clashes.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace loomwick::engine {

PageClashes::PageClashes(std::size_t count, const PageNameOf& pageName, std::string_view reserved) {
  // Each file's first file of the same page name, found through a table of the names met: a sort
  // of all names would compare each many times.
  std::vector<std::uint32_t> first(count);
  std::vector<bool> repeated(count, false);
  {
    // The size is a power of two, so masking replaces modulo and the table is at most half full;
    // for example, 20 files give 64 slots.
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    std::vector<std::uint32_t> table(slots, kNone);
    for (std::uint32_t file = 0; file < count; ++file) {
      const std::string_view name = pageName(file);
      std::size_t slot = std::hash<std::string_view>{}(name) & (slots - 1);
      while (table[slot] != kNone && pageName(table[slot]) != name) slot = (slot + 1) & (slots - 1);
      if (table[slot] == kNone) table[slot] = file;
      first[file] = table[slot];
      if (first[file] != file) repeated[first[file]] = true;
    }
  }
  std::unordered_map<std::uint32_t, std::uint32_t> nameOfFirst;  // first file -> m_holders index
  for (std::uint32_t file = 0; file < count; ++file) {
    const std::uint32_t head = first[file];
    // A file is shared if it repeats an earlier name or a later file repeats its name.
    const bool shared = head != file || repeated[file];
    if (!shared && pageName(file) != reserved) continue;
    const auto [at, isNew] =
        nameOfFirst.try_emplace(head, static_cast<std::uint32_t>(m_holders.size()));
    if (isNew) {
      m_holders.push_back(kNone);
      if (pageName(file) == reserved) m_reserved = at->second;
    }
    m_members.push_back({file, at->second, shared});
  }
}

const PageClashes::Member* PageClashes::find(std::uint32_t file) const {
  // The binary search works because the constructor pushes members in ascending file order.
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
  // The first write for a name returns kNone.
  return std::exchange(m_holders[member->name], file);
}

std::uint32_t PageClashes::holderOfReserved() const {
  return m_reserved == kNone ? kNone : m_holders[m_reserved];
}

}  // namespace loomwick::engine
