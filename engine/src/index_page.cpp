#include "loomwick/engine/index_page.h"

#include <algorithm>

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
                       std::string_view title)
    : m_groupSize(group.size()), m_pageSize(pageFileName.size()) {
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

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
  const std::string& x = a.text();
  const std::string& y = b.text();
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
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

std::string linkTarget(std::string_view pageFileName) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string target;
  target.reserve(pageFileName.size());
  for (const char c : pageFileName) {
    const auto byte = static_cast<unsigned char>(c);
    // The bytes a browser would read as the end of the attribute, a fragment, a query, an escape,
    // or drop: the rest of a file name reaches the file as it is.
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '#' || c == '%' || c == '?') {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 0x0F];
    } else {
      target += c;
    }
  }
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

void writeIndexPage(const IndexList& list, const Rules& rules, LineSink& page) {
  page.append(rules.settings.header);
  page.endLine();
  std::string_view previousGroup;
  std::string_view groupFooter;
  for (const IndexEntry& entry : list.entries()) {
    if (entry.group() != previousGroup) {
      if (!groupFooter.empty()) {
        page.append(groupFooter);
        page.endLine();
      }
      const Group* group = rules.findGroup(entry.group());
      groupFooter = group ? std::string_view(group->footer) : std::string_view();
      page.append(group ? std::string_view(group->header) : std::string_view());
      page.endLine();
    }
    page.append(linkLine(entry.pageFileName(), entry.title()));
    page.endLine();
    previousGroup = entry.group();
  }
  if (!groupFooter.empty()) {
    page.append(groupFooter);
    page.endLine();
  }
  page.append(rules.settings.footer);
  page.endLine();
}

}  // namespace loomwick::engine
