#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/rules.h"
#include "loomwick/engine/text.h"

// The four kinds of text rule that rewrite one line, and the text primitives they share.
// Lines and rule texts are bytes; letter case is ASCII only, so UTF-8 passes through untouched.
namespace loomwick::engine {

// A rule text made ready for searching, so that the choice of how to search it is made once per
// rule and not on every line. The text is not copied: it must outlive the pattern.
class TextPattern {
 public:
  TextPattern() = default;
  TextPattern(std::string_view text, bool caseSensitive);

  [[nodiscard]] std::string_view text() const { return m_text; }
  [[nodiscard]] std::size_t size() const { return m_text.size(); }
  // Position of the first match starting at `from` or later; npos when there is none. An empty
  // text matches nothing.
  // Inline, as rules search every line they may meet: the two commonest ways go straight to
  // their search without a call holding all the others.
  [[nodiscard]] std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t n = m_text.size();
    if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
    if (m_way == Way::Byte) {
      const void* hit = std::memchr(text.data() + from, m_anchorByte, text.size() - from);
      return hit == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }
    if (m_way == Way::TwoBytes) return findByTwoBytes(text, from);
    return findOtherwise(text, from);
  }
  // Whether `text` equals the pattern's bytes from `offset` on, for text.size() of them.
  [[nodiscard]] bool matchesPart(std::string_view text, std::size_t offset) const;
  // Whether some byte of `text` equals some byte of the pattern (in either case where the
  // pattern ignores case).
  [[nodiscard]] bool sharesByteWith(std::string_view text) const;

 private:
  enum class Mode : std::uint8_t { OneByte, EitherCase, TwoBytes };
  // How find() goes about it: a one-byte text is its anchor alone, found by memchr.
  enum class Way : std::uint8_t { Byte, TwoBytes, Otherwise };
  // Eight text bytes equal one pattern byte where (word | fold) == want, byte by byte: fold sets
  // the case bit when a letter may come in either case.
  struct WordTest {
    std::uint64_t fold = 0;
    std::uint64_t want = 0;
  };
  // Bytes from this commonness on turn up every few bytes of ordinary text (lower-case letters,
  // space, full stop, comma): looking for one of them alone finds too many places.
  static constexpr int kCommonFrom = 50;
  // Longer exact texts are searched with memmem, so that a text of many near-matches cannot make
  // a search take the pattern's length times the line's.
  static constexpr std::size_t kShortPattern = 32;

  [[nodiscard]] bool matchesAt(const char* start) const;
  [[nodiscard]] std::size_t findByTwoBytes(std::string_view text, std::size_t from) const;
  [[nodiscard]] std::size_t findOtherwise(std::string_view text, std::size_t from) const;
  [[nodiscard]] std::size_t findLong(std::string_view text, std::size_t from) const;

  std::string_view m_text;
  WordTest m_anchorWord;
  WordTest m_otherWord;
  std::size_t m_anchor = 0;  // offset in the text of the byte looked for first
  std::size_t m_other = 0;   // offset of the second byte tested, in TwoBytes mode
  char m_anchorByte = 0;     // folded to lower case when it may come in either case
  Mode m_mode = Mode::OneByte;
  Way m_way = Way::Otherwise;
  bool m_folded = false;
};

// The text a search-and-replace rule puts in place of each match: the replacement, except that a
// search text starting with a quote mark puts in that quote mark alone.
[[nodiscard]] std::string_view replacementPiece(std::string_view search,
                                                std::string_view replacement);

// A summary of which bytes a line holds, as 64 bits, so that a rule whose text needs a byte the
// line lacks can be passed over without a search. Each byte a rule text needs gets a bit of its
// own while there are bits left (later ones share), and any other byte sets no bit: a line's bits
// then cost one table lookup per byte, and testing a rule costs one AND.
class ByteClasses {
 public:
  // Bits that every text holding a match of `text` has among its bits(); they stand for up to
  // three of its bytes, the rarest in ordinary text (a letter in either case when case is
  // ignored). Only bits() of text measured after the last call count them all.
  std::uint64_t require(std::string_view text, bool caseSensitive);

  // Lets bits() take 32 bytes a step where the processor can (x86-64 with AVX2), by sorting the
  // required bytes into 32 classes that a byte's two halves look up; past 31 of them the
  // commonest share the last class, which only sets more bits. Made once every require() is
  // made; a later require() that adds a byte turns it off again.
  void vectorise();

  [[nodiscard]] std::uint64_t bits(std::string_view text) const {
    if (m_vectorised && text.size() >= 32) return vectorBits(text);
    return scalarBits(text);
  }

  // The bits by one table lookup per byte: exactly the bits of the bytes required.
  [[nodiscard]] std::uint64_t scalarBits(std::string_view text) const {
    // Eight accumulators, so that the lookups do not wait on one chain of ORs, and eight bytes a
    // turn counted by index, so that the loop costs little besides them. The last few bytes go
    // through a switch rather than a loop, which the compiler would vectorise at a loss.
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::uint64_t* const table = m_bits.data();
    std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      a |= table[p[i]];
      b |= table[p[i + 1]];
      c |= table[p[i + 2]];
      d |= table[p[i + 3]];
      e |= table[p[i + 4]];
      f |= table[p[i + 5]];
      g |= table[p[i + 6]];
      h |= table[p[i + 7]];
    }
    switch (n - i) {
      case 7:
        g |= table[p[i + 6]];
        [[fallthrough]];
      case 6:
        f |= table[p[i + 5]];
        [[fallthrough]];
      case 5:
        e |= table[p[i + 4]];
        [[fallthrough]];
      case 4:
        d |= table[p[i + 3]];
        [[fallthrough]];
      case 3:
        c |= table[p[i + 2]];
        [[fallthrough]];
      case 2:
        b |= table[p[i + 1]];
        [[fallthrough]];
      case 1:
        a |= table[p[i]];
        break;
      default:
        break;
    }
    return (a | b) | (c | d) | (e | f) | (g | h);
  }

 private:
  struct Entry {
    unsigned char byte = 0;
    unsigned char otherCase = 0;  // the same byte when case matters or it is no letter
  };
  static constexpr std::size_t kClasses = 32;
  [[nodiscard]] std::uint64_t vectorBits(std::string_view text) const;

  std::array<std::uint64_t, 256> m_bits{};
  std::vector<Entry> m_entries;
  bool m_vectorised = false;
  // For vectorBits(): by group of eight classes, the classes each value of a byte's low and high
  // four bits allows (a byte is in a class when both halves allow it), and by group and the
  // group's classes present, the bits they stand for.
  alignas(16) std::array<std::array<std::uint8_t, 16>, kClasses / 8> m_lowHalf{};
  alignas(16) std::array<std::array<std::uint8_t, 16>, kClasses / 8> m_highHalf{};
  std::array<std::array<std::uint64_t, 256>, kClasses / 8> m_classBits{};
};

// Reusable buffers so that rules allocate nothing per line once warmed up. One per thread.
struct RuleScratch {
  // A stretch of text known to hold no start of a marker, by its distance from the text's end.
  struct KnownStretch {
    std::size_t startFromEnd = 0;
    std::size_t stopFromEnd = 0;
  };
  std::string a;
  std::string b;
  std::string c;
  std::vector<KnownStretch> endFree;
};

// The rules of page conversion, on texts prepared once per rule (each pattern carries its case
// flag): `line` is rewritten. Each returns normally on every input; an empty search text or marker
// matches nothing. A caller that has already searched the line for the first text passes where it
// found it (or npos) as `firstAt`, so the search is not made twice. Tests reach them with plain
// texts through loomwick/testing/text_rules.h.
inline constexpr std::size_t kSearchFirst = std::string_view::npos - 1;
void applySearchAndReplace(std::string& line, const TextPattern& search,
                           std::string_view replacement, RuleScratch& scratch,
                           std::size_t firstAt = kSearchFirst);
void applyRemoveBlocks(std::string& line, const TextPattern& begin, const TextPattern& end,
                       RuleScratch& scratch, std::size_t firstAt = kSearchFirst);
void applyRemoveToEndOfLine(std::string& line, const TextPattern& begin,
                            std::size_t firstAt = kSearchFirst);
// Returns false when the call was abandoned because it needed more block replacements than the
// line had bytes; `line` is then left exactly as it was received.
[[nodiscard]] bool applyReplaceFormatting(std::string& line, const TextPattern& begin,
                                          const TextPattern& end, std::string_view front,
                                          std::string_view back, RuleScratch& scratch,
                                          std::size_t firstAt = kSearchFirst);
void applyReplaceFormattingToEndOfLine(std::string& line, const TextPattern& begin,
                                       std::string_view front, std::string_view back,
                                       std::size_t firstAt = kSearchFirst);

// Block reformatting where the begin and end markers are one text and the front and back hold no
// byte of it, back not empty: no match can then begin in a block's rewritten piece or run across
// its edges, so each block is rewritten once, left to right. Gives what applyReplaceFormatting
// gives for such a rule, which plainBlocks() tells.
[[nodiscard]] bool plainBlocks(const TextPattern& begin, const TextPattern& end,
                               std::string_view front, std::string_view back);
void applyPlainBlockFormatting(std::string& line, const TextPattern& marker, std::string_view front,
                               std::string_view back, RuleScratch& scratch,
                               std::size_t firstAt = kSearchFirst);

// The line becomes `replacement` when, spaces at the ends aside, it is `search`.
void applyHeaderLine(std::string& line, std::string_view search, std::string_view replacement);

}  // namespace loomwick::engine
