#include "loomwick/engine/index_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "loomwick/engine/encoding.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kGroupSeparator = "-=-";
constexpr std::string_view kTitleSeparator = "-+-";

unsigned char foldAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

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

// Folded, then exact bytes.
int compareText(std::string_view x, std::string_view y) {
  const int folded = compareFolded(x, y);
  return folded != 0 ? folded : x.compare(y);
}

// Groups stand in the order the whole entry texts give them: by the group and its separator.
bool titleOrderLess(const IndexEntry* a, const IndexEntry* b) {
  const std::size_t groupA = a->group().size() + kGroupSeparator.size();
  const std::size_t groupB = b->group().size() + kGroupSeparator.size();
  if (const int c = compareText(std::string_view(a->text()).substr(0, groupA),
                                std::string_view(b->text()).substr(0, groupB));
      c != 0) {
    return c < 0;
  }
  if (const int c = compareFolded(a->title(), b->title()); c != 0) return c < 0;
  return compareText(a->pageFileName(), b->pageFileName()) < 0;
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

void IndexList::add(IndexEntry entry) { m_entries.push_back(std::move(entry)); }

const std::vector<IndexEntry>& IndexList::entries() const {
  if (m_sortedCount != m_entries.size()) {
    std::stable_sort(m_entries.begin(), m_entries.end(), indexEntryLess);
    m_sortedCount = m_entries.size();
  }
  return m_entries;
}

namespace {

// The bytes a browser would read as the end of the attribute, a fragment, a query, an escape, or
// drop: the rest of a file name reaches the file as it is.
bool breaksLink(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '#' || byte == '%' || byte == '?';
}

// The link line of a page straight into the page, its plain runs as they are: the index page of
// a large folder is thousands of these, and most names need no escape.
void appendLinkLine(LineSink& page, std::string_view pageFileName, std::string_view title) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  page.append("<A HREF=\"");
  std::size_t plain = 0;
  for (std::size_t i = 0; i < pageFileName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(pageFileName[i]);
    if (!breaksLink(byte)) continue;
    page.append(pageFileName.substr(plain, i - plain));
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    page.append(std::string_view(escaped, sizeof escaped));
    plain = i + 1;
  }
  page.append(pageFileName.substr(plain));
  page.append("\">");
  page.appendLine(title, "</a><BR>");
}

}  // namespace

std::string linkTarget(std::string_view pageFileName) {
  return percentEncode(pageFileName, breaksLink);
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

std::string indexLine(const IndexEntry& entry, const SiteOptions& options) {
  const std::string_view classic = kSiteOptions[5].defaultValue;
  if (options.indexEntry == classic) return linkLine(entry.pageFileName(), entry.title());
  const std::string target = linkTarget(entry.pageFileName());
  std::string file;
  if (options.escapeText) {
    escapeHtml(entry.fileName(), file);
  } else {
    file = entry.fileName();
  }
  const std::array<TemplateField, 3> fields{
      {{"{page}", target}, {"{title}", entry.title()}, {"{file}", file}}};
  return expandTemplate(options.indexEntry, fields);
}

void writeIndexPage(const IndexList& list, const Rules& rules, LineSink& page) {
  std::vector<const IndexEntry*> entries;
  entries.reserve(list.size());
  for (const IndexEntry& entry : list.entries()) entries.push_back(&entry);
  if (rules.options.indexSort == IndexOrder::Title) {
    std::stable_sort(entries.begin(), entries.end(), titleOrderLess);
  }
  page.append(rules.settings.header);
  page.endLine();
  const bool classic = rules.options.indexEntry == kSiteOptions[5].defaultValue;
  std::string_view previousGroup;
  std::string_view groupFooter;
  for (const IndexEntry* entry : entries) {
    if (entry->group() != previousGroup) {
      if (!groupFooter.empty()) {
        page.append(groupFooter);
        page.endLine();
      }
      const Group* group = rules.findGroup(entry->group());
      groupFooter = group ? std::string_view(group->footer) : std::string_view();
      page.append(group ? std::string_view(group->header) : std::string_view());
      page.endLine();
    }
    if (classic) {
      appendLinkLine(page, entry->pageFileName(), entry->title());
    } else {
      page.appendLine(indexLine(*entry, rules.options), {});
    }
    previousGroup = entry->group();
  }
  if (!groupFooter.empty()) {
    page.append(groupFooter);
    page.endLine();
  }
  page.append(rules.settings.footer);
  page.endLine();
}

}  // namespace loomwick::engine
