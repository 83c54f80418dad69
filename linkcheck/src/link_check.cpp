#include "loomwick/linkcheck/link_check.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <system_error>

namespace loomwick::linkcheck {
namespace {

namespace fs = std::filesystem;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" that starts no escape stays as it is, as browsers leave it.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The reference's file part: without query and fragment, trimmed of the spaces HTML allows
// around an attribute's URL.
std::string_view filePart(std::string_view reference) {
  const std::size_t end = reference.find_first_of("?#");
  return reference.substr(0, end);
}

std::string_view trimmedUrl(std::string_view value) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  const std::size_t first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(kSpace) - first + 1);
}

// A page past either limit is left unchecked with a warning: the parser keeps every element
// of a page, and takes time and memory that grow faster than the page with its nesting.
constexpr std::uintmax_t kMaxPageBytes = 64u << 20;
constexpr std::size_t kMaxDepth = 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isOneOf(std::string_view name, std::span<const std::string_view> names) {
  for (const std::string_view candidate : names) {
    if (equalsIgnoringCase(name, candidate)) return true;
  }
  return false;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return isOneOf(name, std::span(names.begin(), names.size()));
}

bool isVoid(std::string_view name) {
  return isOneOf(name,
                 {"area",
                  "base",
                  "basefont",
                  "bgsound",
                  "br",
                  "col",
                  "embed",
                  "frame",
                  "hr",
                  "img",
                  "input",
                  "keygen",
                  "link",
                  "meta",
                  "param",
                  "source",
                  "track",
                  "wbr",
                  "image"});
}

bool isFormatting(std::string_view name) {
  return isOneOf(name,
                 {"a",
                  "b",
                  "big",
                  "code",
                  "em",
                  "font",
                  "i",
                  "nobr",
                  "s",
                  "small",
                  "strike",
                  "strong",
                  "tt",
                  "u"});
}

// Elements an end tag never closes past.
bool isScopeBoundary(std::string_view name) {
  return isOneOf(name,
                 {"applet",
                  "caption",
                  "html",
                  "table",
                  "td",
                  "th",
                  "marquee",
                  "object",
                  "template",
                  "svg",
                  "math",
                  "button",
                  "select"});
}

// Elements an end tag of an ordinary element (a span, a b) does not close.
bool isSpecial(std::string_view name) {
  return isOneOf(
      name, {"address",    "article", "aside",   "blockquote", "body",     "center", "colgroup",
             "dd",         "details", "dir",     "div",        "dl",       "dt",     "fieldset",
             "figcaption", "figure",  "footer",  "form",       "frameset", "h1",     "h2",
             "h3",         "h4",      "h5",      "h6",         "head",     "header", "hgroup",
             "li",         "listing", "main",    "menu",       "nav",      "ol",     "p",
             "pre",        "section", "summary", "tbody",      "tfoot",    "thead",  "tr",
             "ul"});
}

bool isTablePart(std::string_view name) {
  return isOneOf(name, {"caption", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"});
}

// The elements that a start tag of `name` closes first, as its earlier siblings.
std::span<const std::string_view> closedSiblings(std::string_view name) {
  static constexpr std::string_view kItem[] = {"li", "p"};
  static constexpr std::string_view kDefinition[] = {"dd", "dt", "p"};
  static constexpr std::string_view kHeading[] = {"h1", "h2", "h3", "h4", "h5", "h6", "p"};
  static constexpr std::string_view kRow[] = {"tr"};
  static constexpr std::string_view kCell[] = {"td", "th"};
  static constexpr std::string_view kSection[] = {"tbody", "thead", "tfoot"};
  static constexpr std::string_view kOption[] = {"option"};
  static constexpr std::string_view kParagraph[] = {"p"};
  if (isOneOf(name, {"li"})) return kItem;
  if (isOneOf(name, {"dd", "dt"})) return kDefinition;
  if (isOneOf(name, {"h1", "h2", "h3", "h4", "h5", "h6"})) return kHeading;
  if (isOneOf(name, {"tr"})) return kRow;
  if (isOneOf(name, {"td", "th"})) return kCell;
  if (isOneOf(name, {"tbody", "thead", "tfoot"})) return kSection;
  if (isOneOf(name, {"option", "optgroup"})) return kOption;
  if (isSpecial(name)) return kParagraph;
  return {};
}

// Elements whose content is text up to their own end tag.
bool holdsText(std::string_view name) {
  return isOneOf(name,
                 {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes"});
}

bool isTagNameStart(char c) { return isAsciiLetter(c); }
bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A tag's name and where the text after its ">" begins.
struct Tag {
  std::string_view name;
  std::size_t end = std::string_view::npos;
};

std::size_t skipSpaces(std::string_view html, std::size_t i) {
  while (i < html.size() && isTagSpace(html[i])) ++i;
  return i;
}

// Reads the tag whose name starts at `at`, with its attributes as the tokenizer reads them: a
// quote starts a value only right after "=", and a value left open runs to the end of the page.
Tag readTag(std::string_view html, std::size_t at) {
  std::size_t i = at;
  while (i < html.size() && !isTagSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  Tag tag{html.substr(at, i - at)};
  for (;;) {
    while (i < html.size() && (isTagSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return tag;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    // The name's first character may be "=" (an error, but part of the name).
    ++i;
    while (i < html.size() && !isTagSpace(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=') {
      ++i;
    }
    i = skipSpaces(html, i);
    if (i >= html.size() || html[i] != '=') continue;
    i = skipSpaces(html, i + 1);
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      const std::size_t close = html.find(html[i], i + 1);
      if (close == std::string_view::npos) return tag;
      i = close + 1;
    } else {
      while (i < html.size() && !isTagSpace(html[i]) && html[i] != '>') ++i;
    }
  }
}

bool endsTagName(std::string_view html, std::size_t at) {
  return at == html.size() || isTagSpace(html[at]) || html[at] == '/' || html[at] == '>';
}

// Where `name`'s end tag ("</name" in any letter case, then the name's end) is, from `from`.
std::size_t endTagAt(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after <= html.size() && equalsIgnoringCase(html.substr(at + 2, name.size()), name) &&
        endsTagName(html, after)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where `text` (lower case) first is in html[from, to), in any letter case.
std::size_t findIgnoringCase(std::string_view html, std::string_view text, std::size_t from,
                             std::size_t to) {
  to = std::min(to, html.size());
  for (std::size_t at = from; at + text.size() <= to; ++at) {
    if (equalsIgnoringCase(html.substr(at, text.size()), text)) return at;
  }
  return std::string_view::npos;
}

// Where the text of an element holding text ends: at its own end tag. In a script, "<!--" and
// then "<script" hide its end tags up to the next "-->".
std::size_t textEnd(std::string_view html, std::size_t from, std::string_view name) {
  const bool script = equalsIgnoringCase(name, "script");
  for (std::size_t at = from;;) {
    const std::size_t end = endTagAt(html, at, name);
    if (!script || end == std::string_view::npos) return end;
    const std::size_t open = html.substr(0, end).find("<!--", at);
    if (open == std::string_view::npos) return end;
    const std::size_t inner = findIgnoringCase(html, "<script", open, end);
    if (inner == std::string_view::npos || !endsTagName(html, inner + 7)) return end;
    if (const std::size_t closed = html.substr(0, inner).find("-->", open + 2);
        closed != std::string_view::npos) {
      at = closed + 3;  // the "<script" came after the escape had ended
      continue;
    }
    const std::size_t closed = html.find("-->", end);
    if (closed == std::string_view::npos) return closed;
    at = closed + 3;
  }
}

// Where a comment that starts at `at` ("!--") ends, after its "-->" or "--!>".
std::size_t commentEnd(std::string_view html, std::size_t at) {
  // Each search stops where the other's find would: a page of many comments stays one pass.
  const std::size_t arrow = html.find("-->", at + 1);
  const std::string_view before =
      html.substr(0, arrow == std::string_view::npos ? html.size() : arrow + 3);
  const std::size_t bang = before.find("--!>", at + 1);
  if (bang != std::string_view::npos) return bang + 4;
  return arrow == std::string_view::npos ? arrow : arrow + 3;
}

// An estimate, from the tags alone and in a single pass, of how deep the parser nests the
// page's elements: end tags and the siblings that close each other are followed as a parser
// does, while an end tag that a parser may not apply is taken as not applied, and every open
// formatting element counts as well (a parser may open it again at each paragraph), so a page
// gets more depth rather than less.
class NestingEstimate {
 public:
  [[nodiscard]] bool deeperThan(std::string_view html, std::size_t limit);

 private:
  void start(std::string_view name);
  void end(std::string_view name);
  // How far down the open elements a tag may close one: the parts of a table close up to their
  // table, others up to a scope boundary (a table, a cell, a button...), and the end tag of an
  // ordinary element (a span, a b) not past a special one (a div, a p) either.
  enum class Reach { toTable, toScope, toSpecial };
  // Closes the nearest open element among `names` within `reach`, with all above it.
  void close(std::span<const std::string_view> names, Reach reach);

  std::vector<std::string_view> m_open;
  std::size_t m_formatting = 0;
};

void NestingEstimate::close(std::span<const std::string_view> names, Reach reach) {
  for (std::size_t i = m_open.size(); i-- > 0;) {
    const std::string_view open = m_open[i];
    if (isOneOf(open, names)) {
      m_open.resize(i);
      return;
    }
    const bool stops = reach == Reach::toTable ? isOneOf(open, {"table", "html", "template"})
                                               : isScopeBoundary(open) ||
                                                     (reach == Reach::toSpecial && isSpecial(open));
    if (stops) return;
  }
}

void NestingEstimate::start(std::string_view name) {
  if (isVoid(name)) return;
  const std::span<const std::string_view> siblings = closedSiblings(name);
  if (!siblings.empty()) close(siblings, isTablePart(name) ? Reach::toTable : Reach::toScope);
  if (isFormatting(name)) ++m_formatting;
  m_open.push_back(name);
}

void NestingEstimate::end(std::string_view name) {
  if (isFormatting(name) && m_formatting > 0) --m_formatting;
  Reach reach = Reach::toSpecial;
  if (isTablePart(name) || equalsIgnoringCase(name, "table")) {
    reach = Reach::toTable;
  } else if (isSpecial(name) || isScopeBoundary(name)) {
    reach = Reach::toScope;
  }
  close({&name, 1}, reach);
}

bool NestingEstimate::deeperThan(std::string_view html, std::size_t limit) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos && i + 1 < html.size()) {
    const char next = html[i + 1];
    std::size_t after = std::string_view::npos;
    const bool endTag = next == '/' && i + 2 < html.size() && isTagNameStart(html[i + 2]);
    if (html.substr(i + 1, 3) == "!--") {
      after = commentEnd(html, i + 1);
    } else if (next == '!' || next == '?' || (next == '/' && !endTag)) {
      // A bogus comment, up to the first ">" ("</>" is nothing at all).
      after = html.find('>', i + 1);
      if (after != std::string_view::npos) ++after;
    } else if (endTag) {
      const Tag tag = readTag(html, i + 2);
      end(tag.name);
      after = tag.end;
    } else if (isTagNameStart(next)) {
      const Tag tag = readTag(html, i + 1);
      if (isOneOf(tag.name, {"plaintext"})) return false;
      start(tag.name);
      after = tag.end;
      if (after != std::string_view::npos && holdsText(tag.name)) {
        after = textEnd(html, after, tag.name);
      }
    } else {
      after = i + 1;
    }
    if (m_open.size() + m_formatting > limit) return true;
    if (after == std::string_view::npos) break;
    i = after;
  }
  return false;
}

// Every HREF and SRC value of the parsed page, in document order; walked with a stack of its
// own, so that no nesting the limits let through can use up the program's stack.
void collectReferences(const GumboNode* root, std::vector<std::string>& references) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view name = attribute->name;  // lower case, as the tokenizer gives it
      if (name == "href" || name == "src") references.emplace_back(attribute->value);
    }
    for (unsigned i = element.children.length; i-- > 0;) {
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
}

// A page's bytes, or why its links are not checked.
struct Page {
  std::string html;
  std::optional<std::string> problem;
};

Page readPage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, "cannot be read"};
  Page page;
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    if (page.html.size() + static_cast<std::size_t>(in.gcount()) > kMaxPageBytes) {
      return {{},
              "is larger than " + std::to_string(kMaxPageBytes >> 20) +
                  " MB; its links are not checked"};
    }
    page.html.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return {{}, "cannot be read"};
  if (NestingEstimate().deeperThan(page.html, kMaxDepth)) {
    return {{},
            "is nested more than " + std::to_string(kMaxDepth) +
                " elements deep; its links are not checked"};
  }
  return page;
}

std::vector<std::string> referencesIn(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> references;
  collectReferences(output->root, references);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return references;
}

// The output folder as given, for the paths of messages, and as resolved, links followed, to
// tell where a link really leads.
struct Folder {
  explicit Folder(const fs::path& outputFolder) {
    root = outputFolder.lexically_normal();
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    std::error_code ec;
    real = fs::weakly_canonical(root, ec);
    if (ec) real = root;
  }
  fs::path root;
  fs::path real;
};

// Where `reference`, found in `page`, leads (relative to the folder), or why it leads nowhere.
struct Resolved {
  std::string inside;
  std::optional<std::string> problem;
};

bool liesWithin(const fs::path& path, const fs::path& folder) {
  const fs::path inside = path.lexically_relative(folder);
  return !inside.empty() && *inside.begin() != "..";
}

Resolved resolve(const Folder& folder, const fs::path& page, std::string_view reference) {
  const std::string file = percentDecoded(filePart(reference));
  if (file.empty()) return {page.lexically_relative(folder.root).string(), {}};  // the page itself
  const fs::path from = file.front() == '/' ? folder.root : page.parent_path();
  const fs::path target = (from / fs::path(file).relative_path()).lexically_normal();
  constexpr std::string_view kOutside = "which lies outside the output folder";
  if (!liesWithin(target, folder.root)) return {{}, std::string(kOutside)};
  // A folder or page inside that is a link may lead anywhere: where it leads decides.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(target, ec);
  if (ec || !liesWithin(real, folder.real)) return {{}, std::string(kOutside)};
  const std::string inside = target.lexically_relative(folder.root).string();
  if (!fs::exists(real, ec)) return {inside, "which does not exist"};
  return {inside, {}};
}

}  // namespace

bool isLocalReference(std::string_view reference) {
  reference = trimmedUrl(reference);
  if (reference.empty() || reference.front() == '#') return false;
  if (reference.substr(0, 2) == "//") return false;
  // A scheme is a letter, then letters, digits, "+", "-" or ".", up to a ":".
  if (isAsciiLetter(reference.front())) {
    for (const char c : reference.substr(1)) {
      if (c == ':') return false;
      if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') break;
    }
  }
  return true;
}

std::vector<BrokenLink> checkLinks(const fs::path& outputFolder,
                                   const std::vector<std::string>& pages,
                                   std::size_t* linksChecked) {
  const Folder folder(outputFolder);
  std::vector<BrokenLink> broken;
  std::size_t links = 0;
  for (const std::string& page : pages) {
    const fs::path pagePath = (folder.root / page).lexically_normal();
    const Page read = readPage(pagePath);
    if (read.problem) {
      broken.push_back({page, {}, *read.problem});
      continue;
    }
    std::set<std::string> reported;
    for (const std::string& value : referencesIn(read.html)) {
      const std::string_view reference = trimmedUrl(value);
      if (!isLocalReference(reference)) continue;
      ++links;
      const Resolved target = resolve(folder, pagePath, reference);
      if (target.problem && reported.insert(std::string(reference)).second) {
        broken.push_back({page, std::string(reference), *target.problem});
      }
    }
  }
  if (linksChecked != nullptr) *linksChecked = links;
  return broken;
}

std::vector<std::string> pagesListedBy(const fs::path& outputFolder, const std::string& indexPage) {
  const Folder folder(outputFolder);
  const fs::path indexPath = (folder.root / indexPage).lexically_normal();
  const Page read = readPage(indexPath);
  if (read.problem) return {};
  std::vector<std::string> pages;
  std::set<std::string> seen;
  for (const std::string& value : referencesIn(read.html)) {
    const std::string_view reference = trimmedUrl(value);
    if (!isLocalReference(reference)) continue;
    const Resolved target = resolve(folder, indexPath, reference);
    std::error_code ec;
    if (target.problem || !fs::is_regular_file(folder.root / target.inside, ec)) continue;
    if (target.inside != indexPage && seen.insert(target.inside).second) {
      pages.push_back(target.inside);
    }
  }
  return pages;
}

std::string brokenLinkText(const BrokenLink& link) {
  if (link.target.empty()) return "the page '" + link.page + "' " + link.reason;
  return "the page '" + link.page + "' links to '" + link.target + "', " + link.reason;
}

}  // namespace loomwick::linkcheck
