#include "loomwick/engine/text_rules.h"

#include <string.h>  // memmem, where the C library has it

#include <algorithm>
#include <cstring>

// Every rule here restarts its search at the place it just rewrote, which read naively means
// copying the rest of the line on every match. The functions below instead keep a settled output
// (text no later search can reach) and the unsettled text, so that each byte of the line is
// settled, searched and copied a bounded number of times however many matches a line holds.
namespace loomwick::engine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr unsigned char foldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

constexpr bool isAsciiLetter(unsigned char c) { return foldAscii(c) >= 'a' && foldAscii(c) <= 'z'; }

bool equalsFolded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// First byte in [p, end) equal to `a` or `b`. Two plain memchr calls over the whole range would
// rescan far past the hit whenever one of the bytes is rare, so the range is taken in growing
// chunks: the cost stays proportional to the distance to the hit.
const char* findEitherByte(const char* p, const char* end, char a, char b) {
  std::size_t chunk = 64;
  while (p < end) {
    const std::size_t len = std::min(chunk, static_cast<std::size_t>(end - p));
    const auto* hitA = static_cast<const char*>(std::memchr(p, a, len));
    const std::size_t limit = hitA != nullptr ? static_cast<std::size_t>(hitA - p) : len;
    const auto* hitB = static_cast<const char*>(std::memchr(p, b, limit));
    if (hitB != nullptr) return hitB;
    if (hitA != nullptr) return hitA;
    p += len;
    if (chunk < 65536) chunk *= 2;
  }
  return nullptr;
}

// One rule text and the way of matching its case flag selects.
class Matcher {
 public:
  Matcher(std::string_view pattern, bool caseSensitive) : m_pattern(pattern) {
    // A pattern without letters matches the same either way; the exact search is faster.
    m_folded = !caseSensitive && std::any_of(pattern.begin(), pattern.end(), [](char c) {
      return isAsciiLetter(static_cast<unsigned char>(c));
    });
  }

  [[nodiscard]] std::size_t size() const { return m_pattern.size(); }

  // Position of the first match starting at `from` or later, or kNone.
  [[nodiscard]] std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t n = m_pattern.size();
    if (from > text.size() || text.size() - from < n) return kNone;
    if (!m_folded) return findExact(text, from);
    const auto first = static_cast<unsigned char>(m_pattern[0]);
    const char lower = static_cast<char>(foldAscii(first));
    const char upper = isAsciiLetter(first) ? static_cast<char>(lower - ('a' - 'A')) : lower;
    const char* const base = text.data();
    const char* const lastStart = base + (text.size() - n) + 1;
    for (const char* p = base + from; p < lastStart; ++p) {
      p = findEitherByte(p, lastStart, lower, upper);
      if (p == nullptr) return kNone;
      if (equalsFolded(p + 1, m_pattern.data() + 1, n - 1))
        return static_cast<std::size_t>(p - base);
    }
    return kNone;
  }

  // Whether `text` equals the pattern's bytes from `offset` on, for text.size() of them.
  [[nodiscard]] bool matchesPart(std::string_view text, std::size_t offset) const {
    const char* part = m_pattern.data() + offset;
    return m_folded ? equalsFolded(text.data(), part, text.size())
                    : std::memcmp(text.data(), part, text.size()) == 0;
  }

 private:
  [[nodiscard]] std::size_t findExact(std::string_view text, std::size_t from) const {
    const char* const start = text.data() + from;
    const std::size_t length = text.size() - from;
    const void* hit = nullptr;
    if (m_pattern.size() == 1) {
      hit = std::memchr(start, m_pattern[0], length);
    } else {
#if defined(__GLIBC__)
      hit = memmem(start, length, m_pattern.data(), m_pattern.size());
#else
      return text.find(m_pattern, from);
#endif
    }
    return hit == nullptr ? kNone
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  }

  std::string_view m_pattern;
  bool m_folded = false;
};

// First match in the joined text x + y that starts at `from` or later and begins in x but runs
// on into y; kNone when there is none.
std::size_t findAcross(const Matcher& matcher, std::string_view x, std::string_view y,
                       std::size_t from) {
  const std::size_t n = matcher.size();
  std::size_t start = x.size() >= n ? x.size() - n + 1 : 0;
  for (start = std::max(start, from); start < x.size(); ++start) {
    const std::size_t inX = x.size() - start;
    if (y.size() >= n - inX && matcher.matchesPart(x.substr(start), 0) &&
        matcher.matchesPart(y.substr(0, n - inX), inX)) {
      return start;
    }
  }
  return kNone;
}

// First match in the joined text x + y at `from` or later, without joining them.
std::size_t findJoined(const Matcher& matcher, std::string_view x, std::string_view y,
                       std::size_t from) {
  if (from < x.size()) {
    std::size_t hit = matcher.find(x, from);
    if (hit == kNone) hit = findAcross(matcher, x, y, from);
    if (hit != kNone) return hit;
    from = x.size();
  }
  const std::size_t hit = matcher.find(y, from - x.size());
  return hit == kNone ? kNone : x.size() + hit;
}

// The rewritten, not yet settled front of a line under block reformatting. It keeps room on
// both sides, so that putting a new piece in place of a prefix costs the piece's length, not
// the length of what follows it. The bytes live in a caller's string, which only ever grows.
class WorkText {
 public:
  explicit WorkText(std::string& storage) : m_storage(storage) {
    if (m_storage.size() < 2 * kSlack) m_storage.resize(2 * kSlack);
    m_begin = m_end = kSlack;
  }

  [[nodiscard]] std::size_t size() const { return m_end - m_begin; }
  [[nodiscard]] std::string_view view() const {
    return std::string_view(m_storage).substr(m_begin, size());
  }

  void dropFront(std::size_t n) { m_begin += n; }

  void append(std::string_view bytes) {
    ensureRoom(0, bytes.size());
    copyTo(m_end, bytes);
    m_end += bytes.size();
  }

  // The text starts with a begin marker and holds an end marker at `endAt`. Puts front + the
  // inside + back in place of [0, endAt + endLength): the inside is [beginLength, endAt), empty
  // when the end marker starts within the begin marker.
  void replaceBlock(std::size_t beginLength, std::size_t endAt, std::size_t endLength,
                    std::string_view front, std::string_view back) {
    const std::size_t replaced = endAt + endLength;
    const std::size_t inside = endAt > beginLength ? endAt - beginLength : 0;
    const std::size_t after = size() - replaced;
    if (inside <= after) {
      // Moving the inside is the cheaper: the new piece ends where the old block ended.
      const std::size_t pieceLength = front.size() + inside + back.size();
      if (pieceLength > replaced) ensureRoom(pieceLength - replaced, 0);
      const std::size_t start = m_begin + replaced - pieceLength;
      if (inside > 0) {
        std::memmove(&m_storage[start + front.size()], &m_storage[m_begin + beginLength], inside);
      }
      copyTo(start, front);
      copyTo(start + front.size() + inside, back);
      m_begin = start;
      return;
    }
    // Moving what follows the block is the cheaper: the inside stays where it is.
    ensureRoom(front.size() > beginLength ? front.size() - beginLength : 0,
               back.size() > endLength ? back.size() - endLength : 0);
    std::memmove(&m_storage[m_begin + endAt + back.size()], &m_storage[m_begin + replaced], after);
    copyTo(m_begin + endAt, back);
    m_end = m_end - endLength + back.size();
    m_begin = m_begin + beginLength - front.size();
    copyTo(m_begin, front);
  }

 private:
  static constexpr std::size_t kSlack = 32;

  void copyTo(std::size_t at, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(&m_storage[at], bytes.data(), bytes.size());
  }

  // Makes at least `front` bytes free before the text and `back` bytes after it. A move leaves
  // slack in proportion to the text, so moves are rare enough to cost a constant per byte.
  void ensureRoom(std::size_t front, std::size_t back) {
    if (m_begin >= front && m_storage.size() - m_end >= back) return;
    const std::size_t length = size();
    const std::size_t slack = length / 2 + kSlack;
    const std::size_t start = front + slack;
    const std::size_t needed = start + length + back + slack;
    if (m_storage.size() < needed) m_storage.resize(std::max(needed, 2 * m_storage.size()));
    std::memmove(&m_storage[start], &m_storage[m_begin], length);
    m_begin = start;
    m_end = start + length;
  }

  std::string& m_storage;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

}  // namespace

std::string_view trimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == kNone) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && equalsFolded(a.data(), b.data(), a.size());
}

std::string asciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

void applySearchAndReplace(std::string& line, std::string_view search, std::string_view replacement,
                           bool caseSensitive, RuleScratch& scratch) {
  if (search.empty()) return;
  const Matcher matcher(search, caseSensitive);
  std::size_t at = matcher.find(line, 0);
  if (at == kNone) return;

  std::string_view piece = replacement;
  if (search.front() == '"') piece = "\"";
  if (search.front() == '\'') piece = "'";

  std::string& out = scratch.a;
  out.clear();
  std::string_view rest = line;
  if (matcher.find(piece, 0) != kNone) {
    // Searching again from the piece would find it forever; go on after it instead.
    do {
      out.append(rest.substr(0, at)).append(piece);
      rest.remove_prefix(at + search.size());
      at = matcher.find(rest, 0);
    } while (at != kNone);
  } else {
    // The piece holds no match of its own, so a later match either begins in the piece and runs
    // on into the rest, or lies wholly in the rest. The unsettled text is always piece + rest.
    out.append(rest.substr(0, at));
    rest.remove_prefix(at + search.size());
    for (;;) {
      at = findAcross(matcher, piece, rest, 0);
      if (at != kNone) {
        out.append(piece.substr(0, at));
        rest.remove_prefix(search.size() - (piece.size() - at));
        continue;
      }
      out.append(piece);
      at = matcher.find(rest, 0);
      if (at == kNone) break;
      out.append(rest.substr(0, at));
      rest.remove_prefix(at + search.size());
    }
  }
  out.append(rest);
  line.assign(out);
}

void applyRemoveBlocks(std::string& line, std::string_view begin, std::string_view end,
                       bool caseSensitive, RuleScratch& /*scratch*/) {
  if (end == kEndOfLineMarker) {
    applyRemoveToEndOfLine(line, begin, caseSensitive);
    return;
  }
  if (begin.empty() || end.empty()) return;
  const Matcher beginMatcher(begin, caseSensitive);
  const Matcher endMatcher(end, caseSensitive);
  // Removal only shortens the line, so it is compacted in place: what is kept is written behind
  // the read position, and each search runs over bytes not yet written to.
  std::size_t kept = 0;
  std::size_t read = 0;
  for (;;) {
    const std::string_view rest = std::string_view(line).substr(read);
    const std::size_t at = beginMatcher.find(rest, 0);
    if (at == kNone) break;
    const std::size_t endAt = endMatcher.find(rest, at + 1);
    if (endAt == kNone) break;
    std::memmove(line.data() + kept, rest.data(), at);
    kept += at;
    read += endAt + end.size();
  }
  if (kept == read) return;
  std::memmove(line.data() + kept, line.data() + read, line.size() - read);
  line.resize(kept + line.size() - read);
}

void applyRemoveToEndOfLine(std::string& line, std::string_view begin, bool caseSensitive) {
  if (!begin.empty()) {
    const std::size_t at = Matcher(begin, caseSensitive).find(line, 0);
    if (at != kNone) line.resize(at);
  }
  const std::string_view trimmed = trimSpaces(line);
  const auto lead = static_cast<std::size_t>(trimmed.data() - line.data());
  line.resize(lead + trimmed.size());
  line.erase(0, lead);
}

bool applyReplaceFormatting(std::string& line, std::string_view begin, std::string_view end,
                            bool caseSensitive, std::string_view front, std::string_view back,
                            RuleScratch& scratch) {
  if (end == kEndOfLineMarker) {
    applyReplaceFormattingToEndOfLine(line, begin, caseSensitive, front, back);
    return true;
  }
  if (begin.empty() || end.empty()) return true;
  const Matcher beginMatcher(begin, caseSensitive);
  const Matcher endMatcher(end, caseSensitive);
  std::size_t beginAt = beginMatcher.find(line, 0);
  if (beginAt == kNone) return true;
  std::size_t endAt = endMatcher.find(line, beginAt + 1);
  if (endAt == kNone) return true;

  // The unsettled text is work + rest: work holds the last rewritten block (front, inside, back)
  // and rest is the untouched tail of the line. The line itself is not written until the end,
  // so an abandoned call leaves it as it was.
  std::string& out = scratch.a;
  out.clear();
  WorkText work(scratch.b);
  std::string_view rest = line;
  const std::size_t maxReplacements = line.size();
  std::size_t replacements = 0;
  for (;;) {
    if (++replacements > maxReplacements) return false;
    if (beginAt <= work.size()) {
      out.append(work.view().substr(0, beginAt));
      work.dropFront(beginAt);
    } else {
      const std::size_t fromRest = beginAt - work.size();
      out.append(work.view()).append(rest.substr(0, fromRest));
      work.dropFront(work.size());
      rest.remove_prefix(fromRest);
    }
    endAt -= beginAt;
    const std::size_t blockEnd = endAt + end.size();
    if (blockEnd > work.size()) {
      const std::size_t fromRest = blockEnd - work.size();
      work.append(rest.substr(0, fromRest));
      rest.remove_prefix(fromRest);
    }
    const std::size_t inside = endAt > begin.size() ? endAt - begin.size() : 0;
    work.replaceBlock(begin.size(), endAt, end.size(), front, back);

    // No end marker starts within the inside (it was searched), and a window that lies wholly in
    // the inside is unchanged; skipping those starts keeps nested blocks from being rescanned.
    const std::size_t endFreeFrom = front.size();
    const std::size_t endFreeTo = inside >= end.size() ? endFreeFrom + inside - end.size() + 1 : 0;

    const std::string_view text = work.view();
    beginAt = findJoined(beginMatcher, text, rest, 0);
    if (beginAt == kNone) break;
    std::size_t from = beginAt + 1;
    endAt = kNone;
    if (from < endFreeTo) {
      if (from < endFreeFrom)
        endAt = endMatcher.find(text.substr(0, endFreeFrom + end.size() - 1), from);
      from = endFreeTo;
    }
    if (endAt == kNone) endAt = findJoined(endMatcher, text, rest, from);
    if (endAt == kNone) break;
  }
  out.append(work.view()).append(rest);
  line.assign(out);
  return true;
}

void applyReplaceFormattingToEndOfLine(std::string& line, std::string_view begin,
                                       bool caseSensitive, std::string_view front,
                                       std::string_view back) {
  if (begin.empty()) return;
  const std::size_t at = Matcher(begin, caseSensitive).find(line, 0);
  if (at == kNone) return;
  line.replace(at, begin.size(), front);
  line.append(back);
}

void applyHeaderLine(std::string& line, std::string_view search, std::string_view replacement) {
  if (trimSpaces(line) == trimSpaces(search)) line.assign(replacement);
}

std::string applySearchAndReplace(std::string_view line, std::string_view search,
                                  std::string_view replacement, bool caseSensitive) {
  std::string result(line);
  RuleScratch scratch;
  applySearchAndReplace(result, search, replacement, caseSensitive, scratch);
  return result;
}

std::string applyRemoveBlocks(std::string_view line, std::string_view begin, std::string_view end,
                              bool caseSensitive) {
  std::string result(line);
  RuleScratch scratch;
  applyRemoveBlocks(result, begin, end, caseSensitive, scratch);
  return result;
}

std::string applyRemoveToEndOfLine(std::string_view line, std::string_view begin,
                                   bool caseSensitive) {
  std::string result(line);
  applyRemoveToEndOfLine(result, begin, caseSensitive);
  return result;
}

std::string applyReplaceFormatting(std::string_view line, std::string_view begin,
                                   std::string_view end, bool caseSensitive, std::string_view front,
                                   std::string_view back) {
  std::string result(line);
  RuleScratch scratch;
  // An abandoned call leaves the line as it was, which is the value wanted here too.
  static_cast<void>(
      applyReplaceFormatting(result, begin, end, caseSensitive, front, back, scratch));
  return result;
}

std::string applyReplaceFormattingToEndOfLine(std::string_view line, std::string_view begin,
                                              bool caseSensitive, std::string_view front,
                                              std::string_view back) {
  std::string result(line);
  applyReplaceFormattingToEndOfLine(result, begin, caseSensitive, front, back);
  return result;
}

std::string applyHeaderLine(std::string_view line, std::string_view search,
                            std::string_view replacement) {
  std::string result(line);
  applyHeaderLine(result, search, replacement);
  return result;
}

}  // namespace loomwick::engine
