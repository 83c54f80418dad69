#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/templates.h"
#include "loomwick/engine/detail/text_arena.h"
#include "loomwick/engine/rules.h"

namespace loomwick::engine {

// One link of the index page: group + "-=-" + page file name + "-+-" + title. The three parts are
// kept as built, so a page or title holding a separator still links whole.
class IndexEntry {
 public:
  // `fileName` is the input file's name, for index templates; it plays no part in the order.
  IndexEntry(std::string_view group, std::string_view pageFileName, std::string_view title,
             std::string_view fileName = {});

  [[nodiscard]] const std::string& text() const { return m_text; }
  [[nodiscard]] std::string_view group() const;
  [[nodiscard]] std::string_view pageFileName() const;
  [[nodiscard]] std::string_view title() const;
  [[nodiscard]] const std::string& fileName() const { return m_fileName; }

 private:
  std::string m_text;
  std::string m_fileName;
  std::size_t m_groupSize;
  std::size_t m_pageSize;
};

// Index order: the whole entry text with ASCII letters folded to lower case, bytes compared
// unsigned, ties broken by the exact bytes.
[[nodiscard]] bool indexEntryLess(const IndexEntry& a, const IndexEntry& b);

// The run's entries in index order; equal entries keep the order they were added in. An entry is
// kept as its four texts end to end in one arena and their lengths, about the size of its texts,
// as a large folder holds one per input file to the end of the run. Sorting is put off until the
// entries are read, which is the same order as inserting each entry at its place but without
// quadratic cost on large folders. Not for use from two threads at once.
class IndexList {
 public:
  // The texts of one entry, valid until the list changes.
  struct Parts {
    std::string_view group;
    std::string_view pageFileName;
    std::string_view title;
    std::string_view fileName;
    std::string_view modified = {};  // the input's date, YYYY-MM-DD; empty when not kept
  };

  void add(const IndexEntry& entry) {
    add(entry.group(), entry.pageFileName(), entry.title(), entry.fileName());
  }
  // Throws loomwick::Error when the list's texts would pass 4 GiB; it is then as it was.
  void add(std::string_view group, std::string_view pageFileName, std::string_view title,
           std::string_view fileName = {}, std::string_view modified = {});
  void clear();
  // Room for `entries` entries, when the caller knows how many ahead: a list grown by doubling
  // copies what it holds each time, and for that moment holds it twice.
  void reserve(std::size_t entries) { m_entries.reserve(entries); }
  [[nodiscard]] std::size_t size() const { return m_entries.size(); }

  // The entries (by the order they were added in) in index order; valid until the list changes.
  [[nodiscard]] const std::vector<std::uint32_t>& order() const;
  [[nodiscard]] Parts parts(std::uint32_t entry) const {
    const Entry& e = m_entries[entry];
    const std::string_view texts =
        m_texts[{e.at, e.groupSize + e.pageSize + e.titleSize + e.fileSize + e.modifiedSize}];
    return {texts.substr(0, e.groupSize),
            texts.substr(e.groupSize, e.pageSize),
            texts.substr(e.groupSize + e.pageSize, e.titleSize),
            texts.substr(e.groupSize + e.pageSize + e.titleSize, e.fileSize),
            texts.substr(e.groupSize + e.pageSize + e.titleSize + e.fileSize)};
  }
  // Each entry built whole, in index order: for small lists.
  [[nodiscard]] std::vector<IndexEntry> entries() const;

 private:
  struct Entry {
    std::uint32_t at;  // the group, page file name, title and file name, end to end
    std::uint32_t groupSize;
    std::uint32_t pageSize;
    std::uint32_t titleSize;
    std::uint32_t fileSize;
    std::uint32_t modifiedSize;
  };
  TextArena m_texts;
  std::vector<Entry> m_entries;
  mutable std::vector<std::uint32_t> m_order;  // sorted when read, as the page may be made twice
};

// The page file name as a link target, as attribute text: '"', '#', '%', '?' and the control bytes
// 0x00-0x1F and 0x7F as %XX (upper-case hex), '&', '<' and '>' as &amp;, &lt; and &gt;, every
// other byte as it is.
[[nodiscard]] std::string linkTarget(std::string_view pageFileName);

// "<A HREF="target">title</a><BR>": the page file name as linkTarget gives it, the title as it is.
[[nodiscard]] std::string linkLine(std::string_view pageFileName, std::string_view title);

// The index line of `entry`: the link line, or the IndexEntry option's template filled in
// ({page}: the link target, {title}: the title, {file}: the input file name, escaped for HTML;
// under Placeholders=yes also {modified}: the input's date).
[[nodiscard]] std::string indexLine(const IndexList::Parts& entry, const SiteOptions& options);
[[nodiscard]] std::string indexLine(const IndexEntry& entry, const SiteOptions& options);

// The Groups row whose header and footer frame the subfolders of a folder's index page.
inline constexpr std::string_view kFoldersGroup = "FOLDERS";

// The lines of the index page: the Header setting, per group its header, index lines and (when
// not empty) footer, then the Footer setting. With the IndexSort option "title", a group's entries
// follow their titles (ASCII case-blind), ties broken by page name. `subfolders` (the names of
// the folder's subfolders that have index pages) come first, each an index line linking to its
// index page, framed by the FOLDERS group's header and footer when that group has a row.
// Under Placeholders=yes, `frame` fills the placeholders of the Header and Footer settings.
void writeIndexPage(const IndexList& list, const Rules& rules, LineSink& page,
                    std::span<const std::string> subfolders = {},
                    std::span<const TemplateField> frame = {});

}  // namespace loomwick::engine
