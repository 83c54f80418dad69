#include "loomwick/engine/detail/index_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <unordered_map>

#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kGroupSeparator = "-=-";
constexpr std::string_view kTitleSeparator = "-+-";

}  // namespace

IndexEntry::IndexEntry(std::string_view group, std::string_view pageFileName,
                       std::string_view title, std::string_view fileName)
    : m_fileName(fileName), m_groupSize(group.size()), m_pageSize(pageFileName.size()) {
  m_text.reserve(group.size() + pageFileName.size() + title.size() + 6);
  m_text.append(group)
      .append(kGroupSeparator)
      .append(pageFileName)
      .append(kTitleSeparator)
      .append(title);
}

std::string_view IndexEntry::group() const {
  return std::string_view(m_text).substr(0, m_groupSize);
}

std::string_view IndexEntry::pageFileName() const {
  return std::string_view(m_text).substr(m_groupSize + kGroupSeparator.size(), m_pageSize);
}

std::string_view IndexEntry::title() const {
  return std::string_view(m_text).substr(m_groupSize + kGroupSeparator.size() + m_pageSize +
                                         kTitleSeparator.size());
}

namespace {

// Compares with ASCII letters folded to lower case, bytes unsigned, a prefix first.
int compareFolded(std::string_view x, std::string_view y) {
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char fx = foldAscii(x[i]);
    const unsigned char fy = foldAscii(y[i]);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return 0;
}

// How many bytes `x` and `y` (of `n` bytes each) have in common from the start, a word at a time:
// entries sorted by page names often share a long prefix.
std::size_t commonPrefix(const char* x, const char* y, std::size_t n) {
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + sizeof(std::uint64_t) <= n; at += sizeof(std::uint64_t)) {
      std::uint64_t wordX = 0;
      std::uint64_t wordY = 0;
      std::memcpy(&wordX, x + at, sizeof wordX);
      std::memcpy(&wordY, y + at, sizeof wordY);
      if (wordX != wordY) {
        return at + static_cast<std::size_t>(std::countr_zero(wordX ^ wordY)) / 8;
      }
    }
  }
  while (at < n && x[at] == y[at]) ++at;
  return at;
}

// Compares the texts `x` and `y` would make end to end as compareText does (folded, then exact
// bytes), in one pass and without building them.
int compareText(std::span<const std::string_view> x, std::span<const std::string_view> y) {
  int exact = 0;  // the first difference of the exact bytes, for a tie when folded
  std::size_t i = 0;
  std::size_t j = 0;
  std::string_view restX = x.empty() ? std::string_view() : x[0];
  std::string_view restY = y.empty() ? std::string_view() : y[0];
  for (;;) {
    while (restX.empty() && ++i < x.size()) restX = x[i];
    while (restY.empty() && ++j < y.size()) restY = y[j];
    if (restX.empty() || restY.empty()) {
      if (restX.empty() != restY.empty()) return restX.empty() ? -1 : 1;
      return exact;
    }
    const std::size_t n = std::min(restX.size(), restY.size());
    const std::size_t same = commonPrefix(restX.data(), restY.data(), n);
    if (same < n) {
      const unsigned char fx = foldAscii(restX[same]);
      const unsigned char fy = foldAscii(restY[same]);
      if (fx != fy) return fx < fy ? -1 : 1;
      if (exact == 0) {
        exact = static_cast<unsigned char>(restX[same]) < static_cast<unsigned char>(restY[same])
                    ? -1
                    : 1;
      }
      restX.remove_prefix(same + 1);
      restY.remove_prefix(same + 1);
    } else {
      restX.remove_prefix(n);
      restY.remove_prefix(n);
    }
  }
}

int compareText(std::string_view x, std::string_view y) {
  return compareText(std::span(&x, 1), std::span(&y, 1));
}

// The text IndexEntry builds, in its pieces.
std::array<std::string_view, 5> orderText(const IndexList::Parts& entry) {
  return {entry.group, kGroupSeparator, entry.pageFileName, kTitleSeparator, entry.title};
}

// Index order, ties by the order added.
bool compareEntries(const IndexList::Parts& x, const IndexList::Parts& y, std::uint32_t a,
                    std::uint32_t b) {
  const int c = compareText(orderText(x), orderText(y));
  return c != 0 ? c < 0 : a < b;
}

// Groups stand in the order the whole entry texts give them: by the group and its separator.
bool titleOrderLess(const IndexList::Parts& a, const IndexList::Parts& b) {
  const std::array<std::string_view, 2> groupA{a.group, kGroupSeparator};
  const std::array<std::string_view, 2> groupB{b.group, kGroupSeparator};
  if (const int c = compareText(groupA, groupB); c != 0) return c < 0;
  if (const int c = compareFolded(a.title, b.title); c != 0) return c < 0;
  return compareText(a.pageFileName, b.pageFileName) < 0;
}

}  // namespace

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
  const std::string& x = a.text();
  const std::string& y = b.text();
  const std::size_t common = std::min(x.size(), y.size());
  // Entries of a group share a long start ("group-=-lw..."): bytes that are equal fold equal, so
  // they are passed eight at a time.
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t wx = 0;
    std::uint64_t wy = 0;
    std::memcpy(&wx, x.data() + i, 8);
    std::memcpy(&wy, y.data() + i, 8);
    if (wx != wy) break;
  }
  for (; i < common; ++i) {
    const unsigned char fx = foldAscii(x[i]);
    const unsigned char fy = foldAscii(y[i]);
    if (fx != fy) return fx < fy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;  // std::string compares as unsigned bytes
}

void IndexList::add(std::string_view group, std::string_view pageFileName, std::string_view title,
                    std::string_view fileName, std::string_view modified) {
  const TextArena::Ref texts = m_texts.add({group, pageFileName, title, fileName, modified});
  m_entries.push_back({texts.at,
                       static_cast<std::uint32_t>(group.size()),
                       static_cast<std::uint32_t>(pageFileName.size()),
                       static_cast<std::uint32_t>(title.size()),
                       static_cast<std::uint32_t>(fileName.size()),
                       static_cast<std::uint32_t>(modified.size())});
}

void IndexList::clear() {
  m_entries.clear();
  m_order.clear();
  m_texts.clear();
}

const std::vector<std::uint32_t>& IndexList::order() const {
  if (m_order.size() == m_entries.size()) return m_order;
  std::vector<std::uint32_t>& order = m_order;
  order.resize(m_entries.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  // Each entry's group as a number (equal numbers for equal texts) and the first eight bytes of
  // its page name folded, high byte first: within a group, two such keys that differ at a byte
  // both names have decide as the whole texts would, without looking at them.
  struct Key {
    std::uint64_t page = 0;
    std::uint32_t group = 0;
    std::uint32_t pageBytes = 0;  // how many of the key's bytes are the name's
  };
  std::vector<Key> keys(m_entries.size());
  std::unordered_map<std::string_view, std::uint32_t> groups;
  for (std::uint32_t entry = 0; entry < keys.size(); ++entry) {
    const Parts p = parts(entry);
    Key& key = keys[entry];
    key.group =
        groups.try_emplace(p.group, static_cast<std::uint32_t>(groups.size())).first->second;
    key.pageBytes = static_cast<std::uint32_t>(std::min<std::size_t>(p.pageFileName.size(), 8));
    for (std::size_t i = 0; i < 8; ++i) {
      const unsigned char byte = i < key.pageBytes ? foldAscii(p.pageFileName[i]) : 0;
      key.page = (key.page << 8) | byte;
    }
  }
  // Ties go by the order added, which a stable sort would keep but at the cost of a buffer as
  // large as the list.
  std::ranges::sort(order, [this, &keys](std::uint32_t a, std::uint32_t b) {
    const Key& ka = keys[a];
    const Key& kb = keys[b];
    if (ka.group == kb.group && ka.page != kb.page) {
      const auto at = static_cast<std::uint32_t>(std::countl_zero(ka.page ^ kb.page) / 8);
      if (at < std::min(ka.pageBytes, kb.pageBytes)) return ka.page < kb.page;
    }
    const Parts x = parts(a);
    const Parts y = parts(b);
    if (x.group != y.group) return compareEntries(x, y, a, b);
    // Most entries share their group, and what follows it is the same separator in both; their
    // page names then mostly differ at a byte that decides alone.
    const std::size_t common = std::min(x.pageFileName.size(), y.pageFileName.size());
    const std::size_t same = commonPrefix(x.pageFileName.data(), y.pageFileName.data(), common);
    if (same < common) {
      const unsigned char fx = foldAscii(x.pageFileName[same]);
      const unsigned char fy = foldAscii(y.pageFileName[same]);
      if (fx != fy) return fx < fy;
    }
    const int c = compareText(std::array{x.pageFileName, kTitleSeparator, x.title},
                              std::array{y.pageFileName, kTitleSeparator, y.title});
    return c != 0 ? c < 0 : a < b;
  });
  return order;
}

std::vector<IndexEntry> IndexList::entries() const {
  std::vector<IndexEntry> entries;
  entries.reserve(m_entries.size());
  for (const std::uint32_t entry : order()) {
    const Parts p = parts(entry);
    entries.emplace_back(p.group, p.pageFileName, p.title, p.fileName);
  }
  return entries;
}

namespace {

// The bytes a browser would read as the end of the attribute, a fragment, a query, an escape, or
// drop: the rest of a file name reaches the file as it is.
bool breaksLink(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '#' || byte == '%' || byte == '?';
}

// What stands for `byte` in the attribute when it is not itself: a browser reads "a&copy.htm" as
// "a" and a copyright sign, so '&' (and '<', '>') go as character references, the bytes that
// break a link percent-encoded; empty for a byte that stays.
std::string_view escapeInTarget(unsigned char byte, std::array<char, 3>& encoded) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  if (breaksLink(byte)) {
    encoded = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    return {encoded.data(), encoded.size()};
  }
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

// The link target straight into the page, its plain runs as they are: the index page of a large
// folder is thousands of these, and most names need no escape.
template <typename Out>
void appendTarget(Out& out, std::string_view pageFileName) {
  std::array<char, 3> encoded{};
  std::size_t plain = 0;
  for (std::size_t i = 0; i < pageFileName.size(); ++i) {
    const std::string_view escape =
        escapeInTarget(static_cast<unsigned char>(pageFileName[i]), encoded);
    if (escape.empty()) continue;
    out.append(pageFileName.substr(plain, i - plain));
    out.append(escape);
    plain = i + 1;
  }
  out.append(pageFileName.substr(plain));
}

void appendLinkLine(LineSink& page, std::string_view pageFileName, std::string_view title) {
  page.append("<A HREF=\"");
  appendTarget(page, pageFileName);
  page.append("\">");
  page.appendLine(title, "</a><BR>");
}

}  // namespace

std::string linkTarget(std::string_view pageFileName) {
  std::string target;
  target.reserve(pageFileName.size());
  appendTarget(target, pageFileName);
  return target;
}

std::string linkLine(std::string_view pageFileName, std::string_view title) {
  std::string line;
  line.reserve(pageFileName.size() + title.size() + 24);
  line.append("<A HREF=\"")
      .append(linkTarget(pageFileName))
      .append("\">")
      .append(title)
      .append("</a><BR>");
  return line;
}

std::string indexLine(const IndexList::Parts& entry, const SiteOptions& options) {
  const std::string_view classic = kClassicIndexEntry;
  if (options.indexEntry == classic) return linkLine(entry.pageFileName, entry.title);
  const std::string target = linkTarget(entry.pageFileName);
  // A name is no markup, whatever the files hold: "R&D.txt" is shown as it is named.
  std::string file;
  escapeHtml(entry.fileName, file);
  const std::array<TemplateField, 4> fields{{{"{page}", target},
                                             {"{title}", entry.title},
                                             {"{file}", file},
                                             {"{modified}", entry.modified}}};
  return expandTemplate(options.indexEntry, std::span(fields).first(options.placeholders ? 4 : 3));
}

std::string indexLine(const IndexEntry& entry, const SiteOptions& options) {
  return indexLine(
      IndexList::Parts{entry.group(), entry.pageFileName(), entry.title(), entry.fileName()},
      options);
}

namespace {

void writeSubfolders(std::span<const std::string> subfolders, const Rules& rules, LineSink& page) {
  if (subfolders.empty()) return;
  const Group* frame = rules.findGroup(kFoldersGroup);
  if (frame != nullptr) {
    page.append(frame->header);
    page.endLine();
  }
  for (const std::string& name : subfolders) {
    const std::string link = name + "/" + rules.settings.indexPageName;
    const std::string shown = name + "/";
    std::string title;
    escapeHtml(name, title);
    page.appendLine(indexLine(IndexList::Parts{{}, link, title, shown}, rules.options), {});
  }
  if (frame != nullptr && !frame->footer.empty()) {
    page.append(frame->footer);
    page.endLine();
  }
}

}  // namespace

void writeIndexPage(const IndexList& list, const Rules& rules, LineSink& page,
                    std::span<const std::string> subfolders, std::span<const TemplateField> frame) {
  const std::vector<std::uint32_t>& byText = list.order();
  std::vector<std::uint32_t> byTitle;
  if (rules.options.indexSort == IndexOrder::Title) {
    byTitle = byText;
    std::ranges::stable_sort(byTitle, [&list](std::uint32_t a, std::uint32_t b) {
      return titleOrderLess(list.parts(a), list.parts(b));
    });
  }
  const std::vector<std::uint32_t>& entries =
      rules.options.indexSort == IndexOrder::Title ? byTitle : byText;
  const bool framed = rules.options.placeholders && !frame.empty();
  page.append(framed ? expandTemplate(rules.settings.header, frame) : rules.settings.header);
  page.endLine();
  writeSubfolders(subfolders, rules, page);
  const bool classic = rules.options.indexEntry == kClassicIndexEntry;
  std::string_view previousGroup;
  std::string_view groupFooter;
  for (const std::uint32_t at : entries) {
    const IndexList::Parts entry = list.parts(at);
    if (entry.group != previousGroup) {
      if (!groupFooter.empty()) {
        page.append(groupFooter);
        page.endLine();
      }
      const Group* group = rules.findGroup(entry.group);
      groupFooter = group ? std::string_view(group->footer) : std::string_view();
      page.append(group ? std::string_view(group->header) : std::string_view());
      page.endLine();
    }
    if (classic) {
      appendLinkLine(page, entry.pageFileName, entry.title);
    } else {
      page.appendLine(indexLine(entry, rules.options), {});
    }
    previousGroup = entry.group;
  }
  if (!groupFooter.empty()) {
    page.append(groupFooter);
    page.endLine();
  }
  page.append(framed ? expandTemplate(rules.settings.footer, frame) : rules.settings.footer);
  page.endLine();
}

}  // namespace loomwick::engine
