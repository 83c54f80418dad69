#include "loomwick/engine/detail/autolink.h"

#include <algorithm>
#include <array>

#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(at, prefix.size()), prefix);
}

// A domain's bytes: letters, digits, '-', '_', '.' and any non-ASCII byte (a UTF-8 host).
bool isDomainByte(char c) {
  return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The length of the domain at `at`, 0 when there is none: an underscore in its last two parts
// makes it no domain, as GitHub reads it.
std::size_t domainLength(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isDomainByte(text[end])) ++end;
  const std::string_view domain = text.substr(at, end - at);
  if (domain.empty() || domain.front() == '.') return 0;
  std::size_t lastTwo = domain.rfind('.');
  if (lastTwo != std::string_view::npos && lastTwo > 0) lastTwo = domain.rfind('.', lastTwo - 1);
  const std::string_view tail =
      lastTwo == std::string_view::npos ? domain : domain.substr(lastTwo + 1);
  return tail.find('_') == std::string_view::npos ? domain.size() : 0;
}

// Where a URL that started at `start` ends, once its trailing punctuation, character reference
// and unmatched closing parentheses are left out. `end` is where its run of text ends.
std::size_t trimmedEnd(std::string_view text, std::size_t start, std::size_t end) {
  static constexpr std::string_view kTrailing = "?!.,:*_~'\"";
  for (;;) {
    if (end <= start) return end;
    const char last = text[end - 1];
    if (kTrailing.find(last) != std::string_view::npos) {
      --end;
    } else if (last == ')') {
      const std::string_view url = text.substr(start, end - start);
      if (std::ranges::count(url, '(') >= std::ranges::count(url, ')')) return end;
      --end;
    } else if (last == ';') {
      std::size_t amp = end - 1;
      while (amp > start && isAsciiAlnum(text[amp - 1])) --amp;
      if (amp == end - 1 || amp == start || text[amp - 1] != '&') return end;
      end = amp - 1;
    } else {
      return end;
    }
  }
}

bool endsUrl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == 0x7F; }

// Where the run of URL text from `at` ends: at a blank, a control byte or '<', and also at an
// escaped '<' or '>', which no URL holds, so that "&lt;https://x.org/&gt;`" and
// "https://x.org/en/&lt;N&gt;/" do not take the brackets into the link.
std::size_t urlRunEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && !endsUrl(text[at])) {
    if (text[at] == '&' &&
        (startsWithIgnoringCase(text, at, "&lt;") || startsWithIgnoringCase(text, at, "&gt;"))) {
      break;
    }
    ++at;
  }
  return at;
}

struct Found {
  std::size_t length = 0;
  std::string_view hrefPrefix;  // put before the text in the href
};

Found urlAt(std::string_view text, std::size_t at) {
  const unsigned char first = foldAscii(text[at]);
  if (first != 'h' && first != 'f' && first != 'w' && first != 'm') return {};
  static constexpr std::array<std::string_view, 3> kSchemes{"http://", "https://", "ftp://"};
  for (const std::string_view scheme : kSchemes) {
    if (!startsWithIgnoringCase(text, at, scheme)) continue;
    const std::size_t host = at + scheme.size();
    if (domainLength(text, host) == 0) return {};
    const std::size_t end = trimmedEnd(text, at, urlRunEnd(text, host));
    return {end > host ? end - at : 0, {}};
  }
  if (startsWithIgnoringCase(text, at, "www.")) {
    if (domainLength(text, at) <= 4) return {};
    const std::size_t end = trimmedEnd(text, at, urlRunEnd(text, at));
    return {end > at + 4 ? end - at : 0, "http://"};
  }
  if (startsWithIgnoringCase(text, at, "mailto:")) {
    const std::size_t local = at + 7;
    std::size_t end = local;
    while (end < text.size() &&
           (isAsciiAlnum(text[end]) ||
            std::string_view(".+-_").find(text[end]) != std::string_view::npos)) {
      ++end;
    }
    if (end == local || end >= text.size() || text[end] != '@') return {};
    const std::size_t host = end + 1;
    end = host;
    while (end < text.size() &&
           (isAsciiAlnum(text[end]) || text[end] == '-' || text[end] == '_' || text[end] == '.'))
      ++end;
    while (end > host && text[end - 1] == '.') --end;
    const std::string_view domain = text.substr(host, end - host);
    if (domain.find('.') == std::string_view::npos || !isAsciiAlnum(domain.back())) return {};
    return {end - at, {}};
  }
  return {};
}

// Where the tag that starts at `at` ends (past its '>'); npos when `at` starts no tag.
std::size_t tagEnd(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::string_view::npos;
  const char first = text[at + 1];
  if (!(isAsciiAlnum(first) || first == '/' || first == '!' || first == '?')) {
    return std::string_view::npos;
  }
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool isTagNamed(std::string_view tag, std::string_view name) {
  if (!startsWithIgnoringCase(tag, 0, name)) return false;
  const char after = tag.size() > name.size() ? tag[name.size()] : '>';
  return !isAsciiAlnum(after);
}

// Whether `line` holds what every link made starts with: "://" (after a scheme), "mailto:" or
// "www.". Most lines hold none, markup or not, and are then only looked at for their tags.
bool mayHoldUrl(std::string_view line) {
  for (std::size_t at = line.find(':'); at != std::string_view::npos; at = line.find(':', at + 1)) {
    if (line.substr(at + 1, 2) == "//") return true;
    if (at >= 6 && startsWithIgnoringCase(line, at - 6, "mailto")) return true;
  }
  for (std::size_t at = line.find('.'); at != std::string_view::npos; at = line.find('.', at + 1)) {
    if (at >= 3 && startsWithIgnoringCase(line, at - 3, "www.")) return true;
  }
  return false;
}

// Where the tag that starts at `at` ends, having noted an <A> or </A> in `state`; npos when `at`
// starts no tag.
std::size_t passTag(std::string_view line, std::size_t at, AutolinkState& state) {
  const std::size_t end = tagEnd(line, at);
  if (end == std::string_view::npos) return end;
  const std::string_view tag = line.substr(at + 1, end - at - 2);
  if (isTagNamed(tag, "a") && tag.back() != '/') state.insideLink = true;
  if (isTagNamed(tag, "/a")) state.insideLink = false;
  return end;
}

// The tags of a line that holds no link to make, passed as autolinkLine passes them.
void followLinkTags(std::string_view line, AutolinkState& state) {
  for (std::size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at)) {
    const std::size_t end = passTag(line, at, state);
    at = end == std::string_view::npos ? at + 1 : end;
  }
}

void appendHref(std::string& out, std::string_view url) {
  for (const char c : url) {
    if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
}

}  // namespace

bool autolinkLine(std::string_view line, std::string& out, AutolinkState& state) {
  if (!mayHoldUrl(line)) {
    followLinkTags(line, state);
    return false;
  }
  std::string linked;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == '<') {
      const std::size_t end = passTag(line, at, state);
      if (end != std::string_view::npos) {
        at = end;
        continue;
      }
    }
    if (state.insideLink) {
      ++at;
      continue;
    }
    const bool wordStart = at == 0 || !isAsciiAlnum(line[at - 1]);
    const Found url = wordStart ? urlAt(line, at) : Found{};
    if (url.length == 0) {
      ++at;
      continue;
    }
    const std::string_view text = line.substr(at, url.length);
    linked.append(line.substr(copied, at - copied));
    linked += "<a href=\"";
    linked += url.hrefPrefix;
    appendHref(linked, text);
    linked += "\">";
    linked += text;
    linked += "</a>";
    at += url.length;
    copied = at;
  }
  if (copied == 0) return false;
  linked.append(line.substr(copied));
  out = std::move(linked);
  return true;
}

}  // namespace loomwick::engine
