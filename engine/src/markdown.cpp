/*
 * Converts Markdown to HTML with md4c, can reduce a Markdown text to plain text for titles, reads
 * front matter and a leading date, and rewrites relative links between input files to links
 * between their output pages. renderMarkdown and markdownPlainText each build an HtmlRenderer, and
 * its render hands md4c static callbacks that cast the user pointer back to the renderer. The
 * block, span and text handlers then append to one output string that the caller owns. Links and
 * images pass through target, which applies the URL check when escaping and asks PageLinks to map
 * a link onto another page. Heading ids and the title class are inserted into a heading's open tag
 * only after the heading closes, at an offset recorded when it opened.
 */
#include "loomwick/engine/detail/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

// Raw HTML is not listed here: render adds MD_FLAG_NOHTML when escaping, so md4c then hands raw
// HTML over as ordinary text, which gets escaped.
constexpr unsigned kMarkdownFlags =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The first line of `text` and where the next one starts.
std::string_view lineAt(std::string_view text, std::size_t from, std::size_t& next) {
  // The returned line excludes its '\n', and `next` points past it, or at the end for the last
  // line. For "ab\ncd" from 0 this gives "ab" with next 3, then "cd" with next 5.
  const std::size_t end = text.find('\n', from);
  next = end == std::string_view::npos ? text.size() : end + 1;
  return text.substr(from, (end == std::string_view::npos ? text.size() : end) - from);
}

std::string_view trimBlanks(std::string_view text) {
  // Only spaces and tabs are trimmed, so a '\r' before the newline stays. An all-blank text gives
  // an empty view.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string unquoted(std::string_view value) {
  value = trimBlanks(value);
  // Quotes are removed only when the same quote character opens and closes a value of at least two
  // bytes: 'x' gives x, while "x' or a lone quote is kept as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Runs between the bytes that need escaping are appended whole, found sixteen bytes at a time:
// escaping the text of Markdown pages, which under escaping holds their raw HTML too, was the
// largest cost of such a page.
void appendEscaped(std::string& out, std::string_view text) {
  std::size_t from = 0;
  // Each hit is written as an entity: '&', '<' and '>' as their own entities and any other hit as
  // &quot;. For example, "a<b" becomes "a&lt;b".
  for (std::size_t at = findHtmlAttributeSpecial(text, 0); at != std::string_view::npos;
       at = findHtmlAttributeSpecial(text, from)) {
    out.append(text.substr(from, at - from));
    switch (text[at]) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.append("&quot;");
    }
    // The next search starts just past the escaped byte, and the unescaped run up to the next hit
    // is appended in one piece.
    from = at + 1;
  }
  out.append(text.substr(from));
}

// An md4c attribute as one text. Character references are kept as written (the browser reads
// them), and where each one lies is kept beside.
struct AttributeText {
  std::string text;
  // Each pair is a half-open range [start, end), in the order md4c gave the pieces, so the ranges
  // ascend.
  std::vector<std::pair<std::size_t, std::size_t>> entities;  // start and end in `text`
  [[nodiscard]] std::size_t firstEntity() const {
    return entities.empty() ? std::string_view::npos : entities.front().first;
  }
};

AttributeText attributeText(const MD_ATTRIBUTE& attribute) {
  AttributeText result;
  // md4c ends the offset array with one equal to `size`, so offsets[i + 1] can be read while
  // offsets[i] is below it. A null array means the attribute has no pieces.
  for (unsigned i = 0;
       attribute.substr_offsets != nullptr && attribute.substr_offsets[i] < attribute.size;
       ++i) {
    const MD_OFFSET from = attribute.substr_offsets[i];
    const MD_OFFSET to = attribute.substr_offsets[i + 1];
    if (attribute.substr_types[i] == MD_TEXT_NULLCHAR) {
      // A NUL piece becomes U+FFFD, written in UTF-8, in place of its bytes.
      result.text += "\xEF\xBF\xBD";
      continue;
    }
    if (attribute.substr_types[i] == MD_TEXT_ENTITY) {
      // The entity's range is recorded at the current end of `text` before its bytes are appended,
      // so it covers exactly those bytes.
      result.entities.emplace_back(result.text.size(), result.text.size() + (to - from));
    }
    result.text.append(attribute.text + from, to - from);
  }
  return result;
}

// Text as an attribute value, character references as written.
void appendEscaped(std::string& out, const AttributeText& text) {
  std::size_t from = 0;
  // Text between entities is escaped, and the entities are copied unchanged: "a&amp;<" with an
  // entity at [1, 6) gives "a&amp;&lt;".
  for (const auto& [start, end] : text.entities) {
    appendEscaped(out, std::string_view(text.text).substr(from, start - from));
    out.append(text.text, start, end - start);
    from = end;
  }
  appendEscaped(out, std::string_view(text.text).substr(from));
}

// A URL as an attribute value: bytes a URL may hold as they are ('&' as an entity, character
// references as written), the others percent-encoded, so that no byte of the URL can end the
// attribute.
void appendUrlEscaped(std::string& out, const AttributeText& url) {
  // '%' is kept so that escapes already present pass through. '"', '<', '>', spaces and non-ASCII
  // bytes are percent-encoded: a space becomes %20 and the byte 0xC3 becomes %C3.
  static constexpr std::string_view kKept = "-_.~!*'();:@=+$,/?#[]%";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  auto entity = url.entities.begin();
  for (std::size_t i = 0; i < url.text.size(); ++i) {
    const char c = url.text[i];
    // Entities are in ascending order, so one iterator walks them. `i` is set to the entity's last
    // byte, so the loop's ++i resumes just after it.
    if (entity != url.entities.end() && i == entity->first) {
      out.append(url.text, i, entity->second - i);
      i = entity->second - 1;
      ++entity;
    } else if (isAsciiAlpha(c) || isAsciiDigit(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else if (c == '&') {
      out += "&amp;";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

// Whether a link to `url` may be followed: it is relative or its scheme is http, https or mailto.
// Browsers drop tabs and line ends anywhere in a URL and control bytes and spaces at its start
// before reading the scheme, so the scheme is read the same way. `entityAt` is where the first
// character reference of the destination starts (npos: none): one before the scheme's end could
// spell any scheme, so such a link is refused.
bool isSafeUrl(std::string_view url, std::size_t entityAt) {
  std::string cleaned;
  std::size_t cleanedEntityAt = std::string_view::npos;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // Tabs and line ends are dropped everywhere, while other bytes up to and including a space are
    // dropped only until the first kept byte.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (cleaned.empty() && static_cast<unsigned char>(c) <= ' ') continue;
    // The entity's position is mapped into `cleaned`. Its first byte is '&', which is never
    // dropped.
    if (i == entityAt) cleanedEntityAt = cleaned.size();
    cleaned += c;
  }
  const std::size_t colon = cleaned.find(':');
  const std::size_t pathStart = cleaned.find_first_of("/?#");
  // The scheme ends at the first ':' or the first '/', '?' or '#', whichever comes first. When
  // neither kind is present this is npos, so any entity at all refuses the URL: "a&amp;b" is
  // refused.
  const std::size_t schemeEnd = std::min(colon, pathStart);
  if (cleanedEntityAt != std::string_view::npos && cleanedEntityAt <= schemeEnd) return false;
  // A colon after a path character belongs to the path, so "a/b:c" counts as relative.
  if (colon == std::string_view::npos || colon > pathStart) return true;  // relative
  const std::string_view scheme = std::string_view(cleaned).substr(0, colon);
  // A leading non-letter means no scheme: "1x:y" is read as a path and allowed.
  if (scheme.empty() || !isAsciiAlpha(scheme.front())) return true;  // not a scheme: a path
  const bool schemeChars = std::ranges::all_of(scheme, [](char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
  // Other characters before the colon, as in "a_b:c", also make it a path.
  if (!schemeChars) return true;
  // The comparison ignores case, so "HTTPS:" passes and "javascript:" is refused.
  return equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https") ||
         equalsIgnoringAsciiCase(scheme, "mailto");
}

// Builds the HTML of one document from md4c's callbacks. Character references are kept as
// written, as HTML reads them the same way.
class HtmlRenderer {
 public:
  // The renderer keeps references to the options and the output, so both must outlive it. Output
  // is appended, never cleared, and `firstHeading` may be null.
  HtmlRenderer(const MarkdownOptions& options, std::string& html, std::string* firstHeading)
      : m_options(options), m_html(html), m_heading(firstHeading) {}

  // Only the text, escaped, spaces between lines: for titles.
  void plainTextOnly() { m_plainOnly = true; }

  void render(std::string_view text) {
    // md_parse takes its length as MD_SIZE, so larger text is refused before the cast below.
    if (text.size() > kMarkdownSizeLimit) throw Error("the Markdown text is larger than 4 GB");
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags | (m_options.escapeText ? MD_FLAG_NOHTML : 0u);
    // Captureless lambdas convert to the plain function pointers md4c wants, and `this` is passed
    // below as their user pointer.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<HtmlRenderer*>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<HtmlRenderer*>(self)->leaveBlock(type, detail);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<HtmlRenderer*>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<HtmlRenderer*>(self)->leaveSpan(type, detail);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* bytes, MD_SIZE size, void* self) {
      return static_cast<HtmlRenderer*>(self)->onText(type, std::string_view(bytes, size));
    };
    // Every handler here returns 0, so a nonzero result comes from md4c itself.
    if (md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this) != 0) {
      throw Error("the Markdown renderer failed");
    }
    // An image left open would leave its alt attribute open over the rest of the page.
    if (m_imageDepth > 0 && !m_plainOnly && m_imagesWritten.front()) m_html += "\">";
  }

 private:
  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    if (m_plainOnly) {
      // In plain mode each block start after the document adds one separating space unless the
      // output is empty or already ends in one. "# A\n\nB" gives "A B".
      if (type != MD_BLOCK_DOC && !m_html.empty() && m_html.back() != ' ') m_html += ' ';
      return 0;
    }
    switch (type) {
      case MD_BLOCK_DOC:
      // No wrapper is written for HTML blocks, because their content arrives through onText as
      // MD_TEXT_HTML.
      case MD_BLOCK_HTML:
        break;
      case MD_BLOCK_QUOTE:
        m_html += "<blockquote>\n";
        break;
      case MD_BLOCK_UL:
        m_html += "<ul>\n";
        break;
      case MD_BLOCK_OL: {
        const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
        // A start of 1 is left implicit, so a list beginning "3." gives <ol start="3">.
        m_html += start == 1 ? "<ol>\n" : "<ol start=\"" + std::to_string(start) + "\">\n";
        break;
      }
      case MD_BLOCK_LI: {
        const auto* item = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        if (item->is_task) {
          m_html += "<li class=\"task-list-item\"><input type=\"checkbox\" disabled";
          // Any task mark other than a space counts as checked.
          m_html += item->task_mark == ' ' ? ">" : " checked>";
        } else {
          m_html += "<li>";
        }
        break;
      }
      case MD_BLOCK_HR:
        m_html += "<hr>\n";
        break;
      case MD_BLOCK_H:
        m_html += "<h" + std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        // The offset just before '>' is kept so the id and the title class can be inserted into
        // this tag once the heading's text is known.
        m_anchorAt = m_html.size();
        m_html += '>';
        m_anchorText.clear();
        m_inAnyHeading = true;
        // Only the first heading is copied, and only when the caller asked for it.
        m_inHeading = m_heading != nullptr && !m_headingSeen;
        break;
      case MD_BLOCK_CODE: {
        const MD_ATTRIBUTE& lang = static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang;
        m_html += "<pre><code";
        if (lang.size > 0) {
          m_html += " class=\"language-";
          // The language is escaped as attribute text, so "c++" gives class="language-c++".
          appendEscaped(m_html, attributeText(lang));
          m_html += '"';
        }
        m_html += '>';
        break;
      }
      case MD_BLOCK_P:
        m_html += "<p>";
        break;
      case MD_BLOCK_TABLE:
        m_html += "<table>\n";
        break;
      case MD_BLOCK_THEAD:
        m_html += "<thead>\n";
        break;
      case MD_BLOCK_TBODY:
        m_html += "<tbody>\n";
        break;
      case MD_BLOCK_TR:
        m_html += "<tr>\n";
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        m_html += type == MD_BLOCK_TH ? "<th" : "<td";
        m_html += alignment(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
        m_html += '>';
        break;
    }
    return 0;
  }

  static std::string_view alignment(MD_ALIGN align) {
    switch (align) {
      case MD_ALIGN_LEFT:
        return " align=\"left\"";
      case MD_ALIGN_CENTER:
        return " align=\"center\"";
      case MD_ALIGN_RIGHT:
        return " align=\"right\"";
      case MD_ALIGN_DEFAULT:
        break;
    }
    return {};
  }

  int leaveBlock(MD_BLOCKTYPE type, void* detail) {
    // Plain mode writes no closing tags, matching enterBlock, which writes none either.
    if (m_plainOnly) return 0;
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_HTML:
      // The horizontal rule was written whole on entry.
      case MD_BLOCK_HR:
        break;
      case MD_BLOCK_QUOTE:
        m_html += "</blockquote>\n";
        break;
      case MD_BLOCK_UL:
        m_html += "</ul>\n";
        break;
      case MD_BLOCK_OL:
        m_html += "</ol>\n";
        break;
      case MD_BLOCK_LI:
        m_html += "</li>\n";
        break;
      case MD_BLOCK_H:
        m_html += "</h" + std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level) + ">\n";
        m_inAnyHeading = false;
        // The id is inserted before the class below at the same offset, so the class ends up
        // first: <h1 class="title" id="...">.
        addAnchor();
        if (m_inHeading) {
          m_inHeading = false;
          m_headingSeen = true;
          *m_heading = std::string(trimSpaces(*m_heading));
          // Without a configured title, any non-empty first heading is taken as the title.
          // Otherwise it must equal the title exactly, and the copy holds escaped text, so "A & B"
          // is compared as "A &amp; B".
          const bool repeatsTitle =
              m_options.title.empty() ? !m_heading->empty() : *m_heading == m_options.title;
          if (m_options.markTitleHeading && repeatsTitle) {
            m_html.insert(m_anchorAt, " class=\"title\"");
          }
        }
        break;
      case MD_BLOCK_CODE:
        m_html += "</code></pre>\n";
        break;
      case MD_BLOCK_P:
        m_html += "</p>\n";
        break;
      case MD_BLOCK_TABLE:
        m_html += "</table>\n";
        break;
      case MD_BLOCK_THEAD:
        m_html += "</thead>\n";
        break;
      case MD_BLOCK_TBODY:
        m_html += "</tbody>\n";
        break;
      case MD_BLOCK_TR:
        m_html += "</tr>\n";
        break;
      case MD_BLOCK_TH:
        m_html += "</th>\n";
        break;
      case MD_BLOCK_TD:
        m_html += "</td>\n";
        break;
    }
    return 0;
  }

  // Inside an image only its text is written, as the alt attribute.
  [[nodiscard]] bool tagsOff() const { return m_plainOnly || m_imageDepth > 0; }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    // Images and links are dispatched even while tags are off, so their open and close records
    // stay balanced.
    if (type == MD_SPAN_IMG) return enterImage(*static_cast<MD_SPAN_IMG_DETAIL*>(detail));
    if (type == MD_SPAN_A) return enterLink(*static_cast<MD_SPAN_A_DETAIL*>(detail));
    if (tagsOff()) return 0;
    switch (type) {
      case MD_SPAN_EM:
        m_html += "<em>";
        break;
      case MD_SPAN_STRONG:
        m_html += "<strong>";
        break;
      case MD_SPAN_CODE:
        m_html += "<code>";
        break;
      case MD_SPAN_DEL:
        m_html += "<del>";
        break;
      case MD_SPAN_U:
        m_html += "<u>";
        break;
      default:
        break;
    }
    return 0;
  }

  int leaveSpan(MD_SPANTYPE type, void* detail) {
    if (type == MD_SPAN_IMG) return leaveImage(*static_cast<MD_SPAN_IMG_DETAIL*>(detail));
    if (type == MD_SPAN_A) {
      // md4c 0.4.8 may leave a link it never entered: only links entered are closed.
      if (m_linksWritten.empty()) return 0;
      const bool written = m_linksWritten.back();
      m_linksWritten.pop_back();
      // The flag was pushed by enterLink, so a link that wrote no <a> gets no </a>.
      if (written && !tagsOff()) m_html += "</a>";
      return 0;
    }
    if (tagsOff()) return 0;
    switch (type) {
      case MD_SPAN_EM:
        m_html += "</em>";
        break;
      case MD_SPAN_STRONG:
        m_html += "</strong>";
        break;
      case MD_SPAN_CODE:
        m_html += "</code>";
        break;
      case MD_SPAN_DEL:
        m_html += "</del>";
        break;
      case MD_SPAN_U:
        m_html += "</u>";
        break;
      default:
        break;
    }
    return 0;
  }

  // The URL a link or image points at; nullopt when it is shown as text instead.
  std::optional<AttributeText> target(const MD_ATTRIBUTE& attribute, bool isLink) const {
    AttributeText url = attributeText(attribute);
    // When escaping, an unsafe URL yields no tag at all, while the link's text is still written as
    // plain text.
    if (m_options.escapeText && !isSafeUrl(url.text, url.firstEntity())) return std::nullopt;
    // Only links with no character references are offered for rewriting, since rewrite reads the
    // bytes literally. A rewritten page carries no entities.
    if (isLink && m_options.links != nullptr && url.entities.empty()) {
      if (auto page = m_options.links->rewrite(m_options.inputPath, url.text)) {
        return AttributeText{std::move(*page), {}};
      }
    }
    return url;
  }

  void appendTitle(const MD_ATTRIBUTE& title) {
    // An empty title writes no attribute.
    if (title.size == 0) return;
    m_html += " title=\"";
    appendEscaped(m_html, attributeText(title));
    m_html += '"';
  }

  int enterLink(const MD_SPAN_A_DETAIL& link) {
    if (tagsOff()) {
      // A false entry is pushed so the matching leaveSpan still pops one.
      m_linksWritten.push_back(false);
      return 0;
    }
    const std::optional<AttributeText> href = target(link.href, true);
    m_linksWritten.push_back(href.has_value());
    if (!href) return 0;
    m_html += "<a href=\"";
    appendUrlEscaped(m_html, *href);
    m_html += '"';
    appendTitle(link.title);
    m_html += '>';
    return 0;
  }

  int enterImage(const MD_SPAN_IMG_DETAIL& image) {
    // The depth counts every image, including nested ones and those seen in plain mode, so tagsOff
    // stays true until the outermost image closes.
    if (m_imageDepth++ > 0 || m_plainOnly) return 0;
    const std::optional<AttributeText> src = target(image.src, false);
    // Only the outermost image pushes, so this holds at most one entry at a time.
    m_imagesWritten.push_back(src.has_value());
    if (!src) return 0;
    m_html += "<img src=\"";
    appendUrlEscaped(m_html, *src);
    // The alt attribute is left open, and the image's text arrives escaped through onText until
    // leaveImage closes it.
    m_html += "\" alt=\"";
    return 0;
  }

  int leaveImage(const MD_SPAN_IMG_DETAIL& image) {
    if (m_imageDepth == 0) return 0;  // never entered, as with links
    // Inner images only lower the depth, and the outermost one closes the tag.
    if (--m_imageDepth > 0 || m_plainOnly) return 0;
    const bool written = m_imagesWritten.back();
    m_imagesWritten.pop_back();
    if (!written) return 0;
    m_html += '"';
    appendTitle(image.title);
    m_html += '>';
    return 0;
  }

  // Headings get GitHub's anchors (the text in lower case, spaces as '-', punctuation left out,
  // "-1", "-2" after a repeated one), so that links such as "guide.md#install" find their place.
  void addAnchor() {
    std::string anchor;
    for (const char c : m_anchorText) {
      if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80) {
        anchor += static_cast<char>(foldAscii(c));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    // A heading with no kept characters gets no id.
    if (anchor.empty()) return;
    const std::size_t seen = m_anchors[anchor]++;
    // The first use of an anchor keeps it as it is, and later ones get the earlier count: the
    // second "intro" becomes "intro-1" and the third "intro-2".
    if (seen > 0) anchor += '-' + std::to_string(seen);
    m_html.insert(m_anchorAt, " id=\"" + anchor + '"');
  }

  int onText(MD_TEXTTYPE type, std::string_view text) {
    // The anchor draws on normal and code text only, so entities and raw HTML add nothing to it.
    if (m_inAnyHeading && (type == MD_TEXT_NORMAL || type == MD_TEXT_CODE)) {
      m_anchorText += text;
    }
    // The size recorded here lets the heading copy take exactly the output this call adds.
    const std::size_t before = m_html.size();
    switch (type) {
      case MD_TEXT_NULLCHAR:
        m_html += "\xEF\xBF\xBD";
        break;
      case MD_TEXT_BR:
        // With tags off, a hard break becomes a space, both in titles and in alt text.
        m_html += tagsOff() ? " " : "<br>\n";
        break;
      case MD_TEXT_SOFTBR:
        m_html += tagsOff() ? ' ' : '\n';
        break;
      case MD_TEXT_HTML:
        // Only without escaping: md4c then reads no raw HTML at all.
        if (!m_plainOnly) m_html += text;
        return 0;
      case MD_TEXT_ENTITY:
        m_html += text;
        break;
      default:
        // All remaining text kinds, including normal and code text, are escaped.
        appendEscaped(m_html, text);
    }
    if (m_inHeading) {
      const std::string_view added = std::string_view(m_html).substr(before);
      *m_heading += added == "<br>\n" || added == "\n" ? std::string_view(" ") : added;
    }
    return 0;
  }

  const MarkdownOptions& m_options;
  std::string& m_html;
  std::string* m_heading;
  bool m_plainOnly = false;
  bool m_inHeading = false;
  bool m_headingSeen = false;
  bool m_inAnyHeading = false;
  std::size_t m_anchorAt = 0;  // where a heading's id goes
  std::string m_anchorText;
  std::unordered_map<std::string, std::size_t> m_anchors;  // times each anchor was given
  // The number of images currently open, nested ones included.
  int m_imageDepth = 0;
  // One entry for each open link, true when its <a> was written.
  std::vector<bool> m_linksWritten;
  std::vector<bool> m_imagesWritten;
};

// `path` with "." and ".." parts resolved; nullopt when it climbs above its root.
std::optional<std::string> normalisedPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // Parts are split on '/', and the `<=` comparison lets a trailing part with no slash be read.
  // Empty and "." parts are dropped and ".." removes the previous part: "a/./b/../c" gives "a/c",
  // while "../x" gives nullopt. A leading '/' is lost, and an empty path gives "".
  while (from <= path.size()) {
    std::size_t end = path.find('/', from);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(from, end - from);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = end + 1;
  }
  std::string joined;
  for (const std::string_view part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' followed by two hex digits is decoded: "a%20b" gives "a b", while "%zz" is kept as
    // written.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

MarkdownTypes::MarkdownTypes(std::string_view list) {
  std::size_t from = 0;
  // Entries are split on ';', trimmed, and empty ones dropped, so " md; txt ;;" gives "md" and
  // "txt".
  while (from <= list.size()) {
    std::size_t end = list.find(';', from);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = trimSpaces(list.substr(from, end - from));
    if (!entry.empty()) m_entries.emplace_back(entry);
    from = end + 1;
  }
}

bool MarkdownTypes::contains(std::string_view fileName, const FileTypeMatch& type) const {
  return std::ranges::any_of(m_entries, [&](const std::string& entry) {
    // An entry matches the row's identifier; failing that, a pattern entry is matched against the
    // file name, and any other entry against the type key, both ignoring case.
    if (type.row != nullptr && equalsIgnoringAsciiCase(entry, type.row->identifier)) return true;
    if (isFileTypePattern(entry)) return matchesFileTypePattern(entry, fileName);
    return equalsIgnoringAsciiCase(entry, type.key);
  });
}

FrontMatter readFrontMatter(std::string_view text) {
  FrontMatter matter;
  std::size_t next = 0;
  const std::string_view fence = trimBlanks(lineAt(text, 0, next));
  // Front matter is present only when the first line, trimmed of blanks, is "---" or "+++", and
  // the closing line must match the same fence.
  if (fence != "---" && fence != "+++") return matter;
  std::vector<std::string_view> lines;
  for (std::size_t at = next; at < text.size(); at = next) {
    const std::string_view line = lineAt(text, at, next);
    if (trimBlanks(line) == fence) {
      // The length runs through the closing fence's line ending, so the body starts right after
      // it.
      matter.length = next;
      break;
    }
    lines.push_back(line);
  }
  if (matter.length == 0) return matter;  // never closed: not front matter
  for (const std::string_view line : lines) {
    // Only keys at the start of a line: an indented one belongs to a nested value.
    const std::size_t separator = line.find_first_of(":=");
    if (separator == std::string_view::npos || line.empty() || line.front() == ' ' ||
        line.front() == '\t') {
      continue;
    }
    const std::string_view key = trimBlanks(line.substr(0, separator));
    const std::string_view value = line.substr(separator + 1);
    // Only the first title and the first date are kept.
    if (key == "title" && matter.title.empty()) matter.title = unquoted(value);
    if (key == "date" && matter.date.empty()) matter.date = unquoted(value);
  }
  return matter;
}

std::string_view dayOfDate(std::string_view date) {
  constexpr std::string_view kShape = "dddd-dd-dd";
  // The value must start with four digits, a '-', two digits, a '-' and two digits, followed by
  // the end, 'T' or a space. Then only those ten characters are returned, and anything else gives
  // an empty view.
  if (date.size() < kShape.size()) return {};
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = date[i] >= '0' && date[i] <= '9';
    if (kShape[i] == 'd' ? !digit : date[i] != kShape[i]) return {};
  }
  if (date.size() > kShape.size() && date[kShape.size()] != 'T' && date[kShape.size()] != ' ') {
    return {};
  }
  return date.substr(0, kShape.size());
}

void PageLinks::add(std::string inputPath, std::string pagePath) {
  constexpr std::uint64_t kPrime = 1099511628211u;
  for (const std::string* text : {&inputPath, &pagePath}) {
    // This is FNV-1a with the 64-bit prime over each name's bytes in turn, so the hash depends on
    // the order of the add calls.
    for (const char c : *text) m_hash = (m_hash ^ static_cast<unsigned char>(c)) * kPrime;
    // The separator keeps ("ab", "c") and ("a", "bc") from hashing alike. A repeated input path
    // replaces its page below, yet both pairs stay mixed into the hash.
    m_hash = (m_hash ^ 0xFFu) * kPrime;  // a byte no name holds, so that names stay apart
  }
  m_pages.insert_or_assign(std::move(inputPath), std::move(pagePath));
}

std::optional<std::string> PageLinks::rewrite(std::string_view fromInput,
                                              std::string_view href) const {
  // Empty, absolute and fragment-only links are left unchanged.
  if (href.empty() || href.front() == '/' || href.front() == '#') return std::nullopt;
  const std::size_t rest = href.find_first_of("?#");
  const std::string_view path = href.substr(0, rest);
  // Any ':' in the path part, such as a scheme, refuses the rewrite.
  if (path.find(':') != std::string_view::npos) return std::nullopt;  // a scheme, or not a path
  const std::optional<std::string> target =
      normalisedPath(std::string(folderOf(fromInput)) + percentDecoded(path));
  const auto fromPage = m_pages.find(std::string(fromInput));
  if (!target || fromPage == m_pages.end()) return std::nullopt;
  const auto toPage = m_pages.find(*target);
  // The page map is consulted first, and the finder, when set, only for paths the map lacks.
  const std::optional<std::string> found = toPage != m_pages.end() ? std::optional(toPage->second)
                                           : m_finder              ? m_finder(*target)
                                                                   : std::nullopt;
  if (!found) return std::nullopt;
  // A page name may hold what would end the path ("what?.txt.html") or start an escape.
  std::string rewritten =
      percentEncode(relativeLink(fromPage->second, *found), [](unsigned char byte) {
        // The link is built relative to the linking file's own page. Control bytes, DEL, '#', '%'
        // and '?' are percent-encoded.
        return byte < 0x20 || byte == 0x7F || byte == '#' || byte == '%' || byte == '?';
      });
  // A query or fragment is appended unchanged, so "b.md#install" keeps its "#install".
  if (rest != std::string_view::npos) rewritten += href.substr(rest);
  return rewritten;
}

void renderMarkdown(std::string_view text, const MarkdownOptions& options, std::string& html,
                    std::string* firstHeading) {
  // The heading is cleared first so a document without headings leaves it empty.
  if (firstHeading != nullptr) firstHeading->clear();
  HtmlRenderer(options, html, firstHeading).render(text);
}

std::string markdownPlainText(std::string_view text) {
  std::string plain;
  MarkdownOptions options;
  // Escaping makes md4c hand over raw HTML as text, so "<b>" reaches the title escaped rather than
  // dropped.
  options.escapeText = true;
  HtmlRenderer renderer(options, plain, nullptr);
  renderer.plainTextOnly();
  renderer.render(text);
  // Block separators can leave a space at either end, which is trimmed here.
  return std::string(trimSpaces(plain));
}

}  // namespace loomwick::engine
