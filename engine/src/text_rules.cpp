#include "loomwick/engine/detail/text_rules.h"

#include <string.h>  // memmem, where the C library has it

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LOOMWICK_X86_VECTOR_BITS 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// Every rule here restarts its search at the place it just rewrote, which read naively means
// copying the rest of the line on every match. The functions below instead keep a settled output
// (text no later search can reach) and the unsettled text, so that each byte of the line is
// settled, searched and copied a bounded number of times however many matches a line holds.
namespace loomwick::engine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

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

// How often a byte turns up in ordinary text, in rough classes (higher is more often), to pick
// the byte of a rule text whose occurrences are the fewest to look at.
constexpr int commonnessOf(unsigned char c) {
  // Lower-case letters from the rarest to the most frequent in English.
  constexpr std::string_view kLetters = "zqjxkvbpgwyfmculdhrsnioate";
  if (c == ' ') return 100;
  if (c >= 'a' && c <= 'z') return 60 + static_cast<int>(kLetters.find(static_cast<char>(c)));
  if (c >= 'A' && c <= 'Z') {
    return 30 + static_cast<int>(kLetters.find(static_cast<char>(foldAscii(c))));
  }
  if (c >= '0' && c <= '9') return 40;
  if (c == '.' || c == ',') return 50;
  if (c >= 0x80) return 20;
  if (c < 0x20) return 5;
  return 10;
}

constexpr auto kCommonness = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = static_cast<std::uint8_t>(commonnessOf(static_cast<unsigned char>(c)));
  }
  return table;
}();

int byteCommonness(unsigned char c) { return kCommonness[c]; }

// Eight bytes of text as one word, byte k of the text in byte k of the word's memory.
std::uint64_t loadWord(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr std::uint64_t kLowBits = 0x0101010101010101u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// 0x80 in each byte of the word that is zero, and nothing elsewhere (no carries cross bytes).
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Index in memory order of the first byte marked in a zeroBytes() result, and the result with that
// byte's mark cleared.
int firstMarked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(marks) / 8;
  } else {
    return std::countl_zero(marks) / 8;
  }
}
std::uint64_t clearFirstMarked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return marks & (marks - 1);
  } else {
    return marks & ~(std::uint64_t{1} << (63 - std::countl_zero(marks)));
  }
}

}  // namespace

// A text holding a byte that is rare in ordinary text (and, where case is ignored, no letter) is
// found by memchr on that byte, then compared whole where the byte occurs. A text of common bytes
// only (most words, case-blind) would give memchr a candidate every few bytes; it is found by
// testing two of its bytes at eight positions at once in a 64-bit word, which leaves few places to
// compare. A long exact text goes to memmem, whose time does not grow with the text's length
// times its own.
TextPattern::TextPattern(std::string_view text, bool caseSensitive) : m_text(text) {
  // A text without letters matches the same either way; the exact search is faster.
  m_folded = !caseSensitive && std::any_of(text.begin(), text.end(), [](char c) {
    return isAsciiLetter(static_cast<unsigned char>(c));
  });
  if (text.empty()) return;
  auto eitherCaseAt = [&](std::size_t i) {
    return m_folded && isAsciiLetter(static_cast<unsigned char>(text[i]));
  };
  auto foldedAt = [&](std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return eitherCaseAt(i) ? foldAscii(c) : c;
  };
  auto commonnessAt = [&](std::size_t i) { return byteCommonness(foldedAt(i)); };
  // The two rarest positions; a letter under folding counts as its lower case.
  std::size_t rarest = 0;
  std::size_t second = kNone;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (commonnessAt(i) < commonnessAt(rarest)) {
      second = rarest;
      rarest = i;
    } else if (second == kNone || commonnessAt(i) < commonnessAt(second)) {
      second = i;
    }
  }
  const bool rareByte = commonnessAt(rarest) < kCommonFrom && !eitherCaseAt(rarest);
  if (rareByte || text.size() == 1) {
    m_mode = eitherCaseAt(rarest) ? Mode::EitherCase : Mode::OneByte;
    m_anchor = rarest;
    m_anchorByte = static_cast<char>(foldedAt(rarest));
    if (text.size() == 1 && m_mode == Mode::OneByte) m_way = Way::Byte;
    return;
  }
  m_mode = Mode::TwoBytes;
  // A long exact text goes to memmem instead.
  if (m_folded || text.size() <= kShortPattern) m_way = Way::TwoBytes;
  m_anchor = std::min(rarest, second);
  m_other = std::max(rarest, second);
  m_anchorByte = static_cast<char>(foldedAt(m_anchor));
  m_anchorWord.fold = eitherCaseAt(m_anchor) ? 0x20 * kLowBits : 0;
  m_anchorWord.want = foldedAt(m_anchor) * kLowBits;
  m_otherWord.fold = eitherCaseAt(m_other) ? 0x20 * kLowBits : 0;
  m_otherWord.want = foldedAt(m_other) * kLowBits;
}

// Called by find() with a text long enough for a match.
std::size_t TextPattern::findOtherwise(std::string_view text, std::size_t from) const {
  const std::size_t n = m_text.size();
  if (!m_folded && n > kShortPattern) return findLong(text, from);
  const char* const base = text.data();
  // Anchor bytes of the first and one past the last possible match.
  const char* p = base + from + m_anchor;
  const char* const end = base + (text.size() - n) + m_anchor + 1;
  while (p < end) {
    p = m_mode == Mode::EitherCase
            ? findEitherByte(p, end, m_anchorByte, static_cast<char>(m_anchorByte - ('a' - 'A')))
            : static_cast<const char*>(
                  std::memchr(p, m_anchorByte, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return kNone;
    const char* const start = p - m_anchor;
    if (matchesAt(start)) return static_cast<std::size_t>(start - base);
    ++p;
  }
  return kNone;
}

bool TextPattern::matchesPart(std::string_view text, std::size_t offset) const {
  const char* part = m_text.data() + offset;
  return m_folded ? equalsFolded(text.data(), part, text.size())
                  : std::memcmp(text.data(), part, text.size()) == 0;
}

bool TextPattern::sharesByteWith(std::string_view text) const {
  return std::ranges::any_of(text, [this](char c) {
    return std::ranges::any_of(m_text, [this, c](char p) {
      return m_folded ? foldAscii(static_cast<unsigned char>(c)) ==
                            foldAscii(static_cast<unsigned char>(p))
                      : c == p;
    });
  });
}

bool TextPattern::matchesAt(const char* start) const {
  return m_folded ? equalsFolded(start, m_text.data(), m_text.size())
                  : std::memcmp(start, m_text.data(), m_text.size()) == 0;
}

std::size_t TextPattern::findByTwoBytes(std::string_view text, std::size_t from) const {
  const char* const base = text.data();
  const std::size_t last = text.size() - m_text.size();  // the last possible start
  std::size_t start = from;
  // Every block below tests a run of starts whose two bytes lie inside the text: the other byte
  // of the run's last start is at most the last byte of the text.
#if defined(__SSE2__)
  if (last - start >= 15) {
    const __m128i anchorFold = _mm_set1_epi8(static_cast<char>(m_anchorWord.fold & 0xFF));
    const __m128i anchorWant = _mm_set1_epi8(static_cast<char>(m_anchorWord.want & 0xFF));
    const __m128i otherFold = _mm_set1_epi8(static_cast<char>(m_otherWord.fold & 0xFF));
    const __m128i otherWant = _mm_set1_epi8(static_cast<char>(m_otherWord.want & 0xFF));
    // Sixteen starts at a time. The last run is moved back to end at the last start; the starts it
    // shares with the run before are masked off.
    for (;;) {
      std::uint32_t skip = 0;
      if (last - start < 15) {
        skip = static_cast<std::uint32_t>(start - (last - 15));
        start = last - 15;
      }
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + m_anchor));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + m_other));
      const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, anchorFold), anchorWant),
                                         _mm_cmpeq_epi8(_mm_or_si128(b, otherFold), otherWant));
      auto marks = static_cast<std::uint32_t>(_mm_movemask_epi8(both));
      marks &= ~((std::uint32_t{1} << skip) - 1);
      while (marks != 0) {
        const std::size_t at = start + static_cast<std::size_t>(std::countr_zero(marks));
        if (matchesAt(base + at)) return at;
        marks &= marks - 1;
      }
      start += 16;
      if (start > last) return kNone;
    }
  }
#endif
  // Eight starts at a time in a 64-bit word.
  for (; start <= last && last - start >= 7; start += 8) {
    const std::uint64_t a = loadWord(base + start + m_anchor);
    const std::uint64_t b = loadWord(base + start + m_other);
    std::uint64_t marks = zeroBytes((a | m_anchorWord.fold) ^ m_anchorWord.want) &
                          zeroBytes((b | m_otherWord.fold) ^ m_otherWord.want);
    while (marks != 0) {
      const std::size_t at = start + static_cast<std::size_t>(firstMarked(marks));
      if (matchesAt(base + at)) return at;
      marks = clearFirstMarked(marks);
    }
  }
  const auto fold = static_cast<unsigned char>(m_anchorWord.fold & 0xFF);
  for (; start <= last; ++start) {
    const auto c = static_cast<unsigned char>(base[start + m_anchor]);
    if (static_cast<unsigned char>(c | fold) == static_cast<unsigned char>(m_anchorByte) &&
        matchesAt(base + start)) {
      return start;
    }
  }
  return kNone;
}

std::size_t TextPattern::findLong(std::string_view text, std::size_t from) const {
#if defined(__GLIBC__)
  const void* hit = memmem(text.data() + from, text.size() - from, m_text.data(), m_text.size());
  return hit == nullptr ? kNone
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
#else
  return text.find(m_text, from);
#endif
}

namespace {

// First match in the joined text x + y that starts at `from` or later and begins in x but runs
// on into y; kNone when there is none.
std::size_t findAcross(const TextPattern& matcher, std::string_view x, std::string_view y,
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
std::size_t findJoined(const TextPattern& matcher, std::string_view x, std::string_view y,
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

constexpr std::size_t kMostKnownStretches = 1024;

// First match in text + rest at `from` or later that starts in none of the stretches `known`
// rules out (frontmost last, measured from the end of text + rest, whose length is `total`).
// Stretches passed are dropped: what the search learnt replaces them.
std::size_t findOutsideStretches(const TextPattern& matcher, std::string_view text,
                                 std::string_view rest, std::size_t from,
                                 std::vector<RuleScratch::KnownStretch>& known, std::size_t total) {
  while (!known.empty()) {
    const std::size_t first = total - known.back().startFromEnd;
    if (from < first) {
      // Only matches that start before the stretch: they end before `stop`.
      const std::size_t stop = first + matcher.size() - 1;
      const std::size_t hit =
          stop <= text.size() ? matcher.find(text.substr(0, stop), from)
                              : findJoined(matcher, text, rest.substr(0, stop - text.size()), from);
      if (hit != kNone) return hit;
    }
    from = std::max(from, total - known.back().stopFromEnd);
    known.pop_back();
  }
  return findJoined(matcher, text, rest, from);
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
  void dropBack(std::size_t n) { m_end -= n; }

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

// The unsettled text after the work text. At first it is the untouched end of the line, viewed
// where it lies; once text is put back before it, it is a copy with room in front, kept in a
// caller's string. The line itself is never written to.
class TailText {
 public:
  TailText(std::string_view untouched, std::string& storage)
      : m_view(untouched), m_storage(storage) {}

  [[nodiscard]] std::string_view view() const { return m_view; }

  void dropFront(std::size_t n) { m_view.remove_prefix(n); }

  void prepend(std::string_view bytes) {
    if (!m_owned || roomInFront() < bytes.size()) makeRoom(bytes.size());
    const std::size_t start = roomInFront() - bytes.size();
    std::memcpy(&m_storage[start], bytes.data(), bytes.size());
    m_view = std::string_view(m_storage).substr(start, bytes.size() + m_view.size());
  }

 private:
  static constexpr std::size_t kSlack = 32;

  [[nodiscard]] std::size_t roomInFront() const {
    return static_cast<std::size_t>(m_view.data() - m_storage.data());
  }

  // Room in proportion to the text, so that copying it again costs a constant per byte put back.
  void makeRoom(std::size_t front) {
    const std::size_t length = m_view.size();
    const std::size_t start = front + length / 2 + kSlack;
    // Growing the storage moves it: text already in it is found again by its place.
    const std::size_t begin = m_owned ? roomInFront() : 0;
    if (m_storage.size() < start + length) {
      m_storage.resize(std::max(start + length, 2 * m_storage.size()));
    }
    if (m_owned) {
      // The text only moves towards the end here: start exceeds the old begin.
      std::memmove(&m_storage[start], &m_storage[begin], length);
    } else if (length > 0) {
      std::memcpy(&m_storage[start], m_view.data(), length);
    }
    m_view = std::string_view(m_storage).substr(start, length);
    m_owned = true;
  }

  std::string_view m_view;
  std::string& m_storage;
  bool m_owned = false;
};

}  // namespace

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

std::string_view replacementPiece(std::string_view search, std::string_view replacement) {
  if (search.empty()) return replacement;
  if (search.front() == '"') return "\"";
  if (search.front() == '\'') return "'";
  return replacement;
}

std::uint64_t ByteClasses::require(std::string_view text, bool caseSensitive) {
  constexpr std::size_t kBytesPerText = 3;
  std::array<Entry, kBytesPerText> chosen{};
  std::array<int, kBytesPerText> commonness{};
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    Entry entry;
    entry.byte = caseSensitive ? byte : foldAscii(byte);
    entry.otherCase = !caseSensitive && isAsciiLetter(byte)
                          ? static_cast<unsigned char>(entry.byte - ('a' - 'A'))
                          : entry.byte;
    const int rank = byteCommonness(entry.byte);
    bool known = false;
    for (std::size_t i = 0; i < count; ++i) known = known || chosen[i].byte == entry.byte;
    if (known) continue;
    if (count < kBytesPerText) {
      chosen[count] = entry;
      commonness[count++] = rank;
      continue;
    }
    const auto commonest = static_cast<std::size_t>(
        std::max_element(commonness.begin(), commonness.end()) - commonness.begin());
    if (rank < commonness[commonest]) {
      chosen[commonest] = entry;
      commonness[commonest] = rank;
    }
  }
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = chosen[i];
    std::size_t index = 0;
    while (index < m_entries.size() &&
           (m_entries[index].byte != entry.byte || m_entries[index].otherCase != entry.otherCase)) {
      ++index;
    }
    if (index == m_entries.size()) {
      m_entries.push_back(entry);
      m_vectorised = false;  // the classes know nothing of it
    }
    // Past 64 entries bits are shared: a shared bit is set by either byte, which only lets a
    // rule run where it finds nothing.
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    m_bits[entry.byte] |= bit;
    m_bits[entry.otherCase] |= bit;
    result |= bit;
  }
  return result;
}

void ByteClasses::vectorise() {
  m_vectorised = false;
#if defined(LOOMWICK_X86_VECTOR_BITS)
  if (!__builtin_cpu_supports("avx2")) return;
  // The rarest bytes get a class each; the commonest, which nearly every line holds anyway,
  // share the last one once there are more than classes.
  std::vector<std::size_t> order(m_entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return byteCommonness(m_entries[a].byte) < byteCommonness(m_entries[b].byte);
  });
  m_lowHalf = {};
  m_highHalf = {};
  std::array<std::uint64_t, kClasses> classBits{};
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const std::size_t index = order[rank];
    const std::size_t cls = std::min(rank, kClasses - 1);
    const auto mark = static_cast<std::uint8_t>(1u << (cls % 8));
    for (const unsigned char byte : {m_entries[index].byte, m_entries[index].otherCase}) {
      m_lowHalf[cls / 8][byte & 0x0F] |= mark;
      m_highHalf[cls / 8][byte >> 4] |= mark;
    }
    classBits[cls] |= std::uint64_t{1} << (index % 64);
  }
  for (std::size_t group = 0; group < kClasses / 8; ++group) {
    for (unsigned value = 0; value < 256; ++value) {
      std::uint64_t bits = 0;
      for (unsigned k = 0; k < 8; ++k) {
        if ((value >> k) & 1u) bits |= classBits[group * 8 + k];
      }
      m_classBits[group][value] = bits;
    }
  }
  m_vectorised = true;
#endif
}

#if defined(LOOMWICK_X86_VECTOR_BITS)
// Written out without helpers: a helper taking or giving a 256-bit value would cross an ABI that
// code built without AVX does not share.
__attribute__((target("avx2"))) std::uint64_t ByteClasses::vectorBits(std::string_view text) const {
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();  // at least 32
  // Each group's tables of sixteen values, in both halves of a register, as the byte shuffle
  // looks up each half in its own.
  const auto* const lows = reinterpret_cast<const __m128i*>(m_lowHalf.data());
  const auto* const highs = reinterpret_cast<const __m128i*>(m_highHalf.data());
  const __m256i low0 = _mm256_broadcastsi128_si256(_mm_load_si128(lows));
  const __m256i low1 = _mm256_broadcastsi128_si256(_mm_load_si128(lows + 1));
  const __m256i low2 = _mm256_broadcastsi128_si256(_mm_load_si128(lows + 2));
  const __m256i low3 = _mm256_broadcastsi128_si256(_mm_load_si128(lows + 3));
  const __m256i high0 = _mm256_broadcastsi128_si256(_mm_load_si128(highs));
  const __m256i high1 = _mm256_broadcastsi128_si256(_mm_load_si128(highs + 1));
  const __m256i high2 = _mm256_broadcastsi128_si256(_mm_load_si128(highs + 2));
  const __m256i high3 = _mm256_broadcastsi128_si256(_mm_load_si128(highs + 3));
  const __m256i halfMask = _mm256_set1_epi8(0x0F);
  __m256i seen0 = _mm256_setzero_si256(), seen1 = seen0, seen2 = seen0, seen3 = seen0;
  // 32 bytes a step; the last step takes the text's last 32, as bytes seen twice change nothing.
  for (std::size_t i = 0;;) {
    const std::size_t at = i + 32 <= n ? i : n - 32;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i low = _mm256_and_si256(bytes, halfMask);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halfMask);
    seen0 = _mm256_or_si256(
        seen0, _mm256_and_si256(_mm256_shuffle_epi8(low0, low), _mm256_shuffle_epi8(high0, high)));
    seen1 = _mm256_or_si256(
        seen1, _mm256_and_si256(_mm256_shuffle_epi8(low1, low), _mm256_shuffle_epi8(high1, high)));
    seen2 = _mm256_or_si256(
        seen2, _mm256_and_si256(_mm256_shuffle_epi8(low2, low), _mm256_shuffle_epi8(high2, high)));
    seen3 = _mm256_or_si256(
        seen3, _mm256_and_si256(_mm256_shuffle_epi8(low3, low), _mm256_shuffle_epi8(high3, high)));
    i += 32;
    if (i >= n) break;
  }
  // Each group's classes, or'ed over all the bytes, into byte `group` of one word.
  const __m128i folded0 =
      _mm_or_si128(_mm256_castsi256_si128(seen0), _mm256_extracti128_si256(seen0, 1));
  const __m128i folded1 =
      _mm_or_si128(_mm256_castsi256_si128(seen1), _mm256_extracti128_si256(seen1, 1));
  const __m128i folded2 =
      _mm_or_si128(_mm256_castsi256_si128(seen2), _mm256_extracti128_si256(seen2, 1));
  const __m128i folded3 =
      _mm_or_si128(_mm256_castsi256_si128(seen3), _mm256_extracti128_si256(seen3, 1));
  const __m128i pairs01 =
      _mm_or_si128(_mm_unpacklo_epi8(folded0, folded1), _mm_unpackhi_epi8(folded0, folded1));
  const __m128i pairs23 =
      _mm_or_si128(_mm_unpacklo_epi8(folded2, folded3), _mm_unpackhi_epi8(folded2, folded3));
  __m128i quads =
      _mm_or_si128(_mm_unpacklo_epi16(pairs01, pairs23), _mm_unpackhi_epi16(pairs01, pairs23));
  quads = _mm_or_si128(quads, _mm_srli_si128(quads, 8));
  quads = _mm_or_si128(quads, _mm_srli_si128(quads, 4));
  const auto classes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quads));
  return m_classBits[0][classes & 0xFF] | m_classBits[1][(classes >> 8) & 0xFF] |
         m_classBits[2][(classes >> 16) & 0xFF] | m_classBits[3][classes >> 24];
}
#else
std::uint64_t ByteClasses::vectorBits(std::string_view text) const { return scalarBits(text); }
#endif

void applySearchAndReplace(std::string& line, const TextPattern& matcher,
                           std::string_view replacement, RuleScratch& scratch,
                           std::size_t firstAt) {
  const std::string_view search = matcher.text();
  std::size_t at = firstAt == kSearchFirst ? matcher.find(line, 0) : firstAt;
  if (at == kNone) return;

  const std::string_view piece = replacementPiece(search, replacement);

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
  line.swap(out);
}

void applyRemoveBlocks(std::string& line, const TextPattern& beginMatcher,
                       const TextPattern& endMatcher, RuleScratch& /*scratch*/,
                       std::size_t firstAt) {
  const std::string_view end = endMatcher.text();
  if (end == kEndOfLineMarker) {
    applyRemoveToEndOfLine(line, beginMatcher, firstAt);
    return;
  }
  if (beginMatcher.text().empty() || end.empty()) return;
  // Removal only shortens the line, so it is compacted in place: what is kept is written behind
  // the read position, and each search runs over bytes not yet written to.
  std::size_t kept = 0;
  std::size_t read = 0;
  for (;;) {
    const std::string_view rest = std::string_view(line).substr(read);
    const std::size_t at = firstAt == kSearchFirst ? beginMatcher.find(rest, 0) : firstAt;
    firstAt = kSearchFirst;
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

void applyRemoveToEndOfLine(std::string& line, const TextPattern& begin, std::size_t firstAt) {
  // An empty text finds nothing: the line is only trimmed.
  const std::size_t at = firstAt == kSearchFirst ? begin.find(line, 0) : firstAt;
  if (at != kNone) line.resize(at);
  const std::string_view trimmed = trimSpaces(line);
  const auto lead = static_cast<std::size_t>(trimmed.data() - line.data());
  line.resize(lead + trimmed.size());
  line.erase(0, lead);
}

bool applyReplaceFormatting(std::string& line, const TextPattern& beginMatcher,
                            const TextPattern& endMatcher, std::string_view front,
                            std::string_view back, RuleScratch& scratch, std::size_t firstAt) {
  const std::string_view begin = beginMatcher.text();
  const std::string_view end = endMatcher.text();
  if (end == kEndOfLineMarker) {
    applyReplaceFormattingToEndOfLine(line, beginMatcher, front, back, firstAt);
    return true;
  }
  if (begin.empty() || end.empty()) return true;
  std::size_t beginAt = firstAt == kSearchFirst ? beginMatcher.find(line, 0) : firstAt;
  if (beginAt == kNone) return true;
  std::size_t endAt = endMatcher.find(line, beginAt + 1);
  if (endAt == kNone) return true;

  // The unsettled text is work + tail: work holds the last rewritten block (front, inside, back)
  // and tail the rest of the line, with any text put back before it. The line itself is not
  // written until the end, so an abandoned call leaves it as it was.
  std::string& out = scratch.a;
  out.clear();
  WorkText work(scratch.b);
  TailText tail(line, scratch.c);
  // Stretches of work + tail known to hold no start of an end marker, frontmost last. They are
  // kept by distance from the end of work + tail, which no replacement changes for the text after
  // its block: a front text that holds the begin marker makes each block start inside the last,
  // and without them every end search would scan the whole grown text again.
  std::vector<RuleScratch::KnownStretch>& endFree = scratch.endFree;
  endFree.clear();
  const std::size_t maxReplacements = line.size();
  std::size_t replacements = 0;
  std::size_t insideMoves = 0;
  for (;;) {
    if (++replacements > maxReplacements) return false;
    if (beginAt <= work.size()) {
      out.append(work.view().substr(0, beginAt));
      work.dropFront(beginAt);
    } else {
      const std::size_t fromTail = beginAt - work.size();
      out.append(work.view()).append(tail.view().substr(0, fromTail));
      work.dropFront(work.size());
      tail.dropFront(fromTail);
    }
    endAt -= beginAt;
    const std::size_t blockEnd = endAt + end.size();
    if (blockEnd > work.size()) {
      const std::size_t fromTail = blockEnd - work.size();
      work.append(tail.view().substr(0, fromTail));
      tail.dropFront(fromTail);
    }
    const std::size_t inside = endAt > begin.size() ? endAt - begin.size() : 0;
    // Replacing the block moves its inside or what follows it, whichever is shorter. Putting
    // what follows back onto the tail costs as much once and spares later steps from moving
    // insides that nest ever deeper; it is done as soon as the insides moved so far since it was
    // last done have cost as much, so that neither choice can cost much more than the other.
    const std::size_t after = work.size() - blockEnd;
    if (after > 0) {
      if (after <= inside + insideMoves) {
        tail.prepend(work.view().substr(blockEnd));
        work.dropBack(after);
        insideMoves = 0;
      } else {
        insideMoves += inside;
      }
    }
    // What is known of the block itself is replaced by what is known of its inside below; a
    // marker that starts after the block reads only text that stays as it is.
    const std::size_t blockEndFromEnd = work.size() + tail.view().size() - blockEnd;
    while (!endFree.empty() && endFree.back().stopFromEnd >= blockEndFromEnd) endFree.pop_back();
    if (!endFree.empty()) {
      endFree.back().startFromEnd = std::min(endFree.back().startFromEnd, blockEndFromEnd);
    }
    work.replaceBlock(begin.size(), endAt, end.size(), front, back);

    // No end marker starts within the inside (it was searched), and a window that lies wholly in
    // the inside is unchanged.
    const std::size_t total = work.size() + tail.view().size();
    if (inside >= end.size()) {
      endFree.push_back({total - front.size(), total - (front.size() + inside - end.size() + 1)});
      // Blocks that keep ending within their own front leave a stretch behind at every step and
      // never reach them again; forgetting the farthest costs at most one more scan of them.
      if (endFree.size() > kMostKnownStretches) {
        endFree.erase(endFree.begin(),
                      endFree.begin() + static_cast<std::ptrdiff_t>(kMostKnownStretches / 2));
      }
    }

    const std::string_view text = work.view();
    const std::string_view rest = tail.view();
    beginAt = findJoined(beginMatcher, text, rest, 0);
    if (beginAt == kNone) break;
    endAt = findOutsideStretches(endMatcher, text, rest, beginAt + 1, endFree, total);
    if (endAt == kNone) break;
  }
  out.append(work.view()).append(tail.view());
  line.swap(out);
  return true;
}

bool plainBlocks(const TextPattern& begin, const TextPattern& end, std::string_view front,
                 std::string_view back) {
  return !begin.text().empty() && begin.text() == end.text() && begin.text() != kEndOfLineMarker &&
         !back.empty() && !begin.sharesByteWith(front) && !begin.sharesByteWith(back);
}

void applyPlainBlockFormatting(std::string& line, const TextPattern& marker, std::string_view front,
                               std::string_view back, RuleScratch& scratch, std::size_t firstAt) {
  std::size_t beginAt = firstAt == kSearchFirst ? marker.find(line, 0) : firstAt;
  if (beginAt == kNone) return;
  std::size_t endAt = marker.find(line, beginAt + 1);
  if (endAt == kNone) return;
  const std::string_view text = line;
  const std::size_t length = marker.size();
  std::string& out = scratch.a;
  out.clear();
  std::size_t settled = 0;
  do {
    // The end marker may start within the begin marker; the inside is then empty.
    const std::size_t insideFrom = beginAt + length;
    out.append(text.substr(settled, beginAt - settled)).append(front);
    if (endAt > insideFrom) out.append(text.substr(insideFrom, endAt - insideFrom));
    out.append(back);
    settled = endAt + length;
    beginAt = marker.find(text, settled);
    if (beginAt == kNone) break;
    endAt = marker.find(text, beginAt + 1);
  } while (endAt != kNone);
  out.append(text.substr(settled));
  line.swap(out);
}

void applyReplaceFormattingToEndOfLine(std::string& line, const TextPattern& begin,
                                       std::string_view front, std::string_view back,
                                       std::size_t firstAt) {
  const std::size_t at = firstAt == kSearchFirst ? begin.find(line, 0) : firstAt;
  if (at == kNone) return;
  line.replace(at, begin.size(), front);
  line.append(back);
}

void applyHeaderLine(std::string& line, std::string_view search, std::string_view replacement) {
  if (trimSpaces(line) == trimSpaces(search)) line.assign(replacement);
}

}  // namespace loomwick::engine
