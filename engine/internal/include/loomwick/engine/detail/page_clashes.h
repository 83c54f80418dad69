#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace loomwick::engine {

// Whose page stands under a page name as a run writes its files' pages in file order, for the
// warning when a later file's page replaces an earlier one. Only the page names that two files or
// more share, and the reserved name, are followed: a folder without clashes costs nothing per
// file, where a map of every page name would cost a node of two names each.
class PageClashes {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  using PageNameOf = std::function<std::string_view(std::uint32_t file)>;

  PageClashes() = default;
  // Files 0..count-1, with their page names; `reserved` is the name to ask about afterwards.
  PageClashes(std::size_t count, const PageNameOf& pageName, std::string_view reserved);

  // Whether another file has the same page name as `file`.
  [[nodiscard]] bool isShared(std::uint32_t file) const;
  // Records `file`'s page as written; returns the file whose page it replaces, or kNone.
  std::uint32_t write(std::uint32_t file);
  // The file whose page stands under the reserved name, or kNone.
  [[nodiscard]] std::uint32_t holderOfReserved() const;

 private:
  struct Member {
    std::uint32_t file;
    std::uint32_t name;  // index in m_holders
    bool shared;
  };
  [[nodiscard]] const Member* find(std::uint32_t file) const;

  std::vector<Member> m_members;         // by file
  std::vector<std::uint32_t> m_holders;  // per followed name: the file whose page stands, or kNone
  std::uint32_t m_reserved = kNone;      // index in m_holders
};

}  // namespace loomwick::engine
