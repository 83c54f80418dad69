#include "loomwick/engine/detail/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "loomwick/engine/error.h"

namespace loomwick::engine {

namespace {

const auto kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Where the first byte from `from` on is one of & < > (and " when `kQuote`); npos when there is
// none. find_first_of makes a call per byte of text to test it against the set, which made
// escaping the costliest step of a run with it on; here sixteen bytes are tested at once.
template <bool kQuote>
std::size_t findHtmlSpecialIn(std::string_view text, std::size_t from) {
  const char* const base = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  // Bit k set when byte k of the sixteen at `at` is one of the set.
  const auto specialBytes = [](const char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('>')));
    if constexpr (kQuote) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('"')));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; text.size() - i >= 16; i += 16) {
    if (const unsigned mask = specialBytes(base + i); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  // The rest, when the text is long enough, as the last sixteen bytes of the text: the bytes of
  // that block before `i` were tested already and are shifted out.
  if (i < text.size() && text.size() >= 16) {
    const std::size_t start = text.size() - 16;
    const unsigned mask = specialBytes(base + start) >> (i - start);
    return mask != 0 ? i + static_cast<std::size_t>(std::countr_zero(mask))
                     : std::string_view::npos;
  }
#endif
  for (; i < text.size(); ++i) {
    const char c = base[i];
    if (c == '&' || c == '<' || c == '>' || (kQuote && c == '"')) return i;
  }
  return std::string_view::npos;
}

std::size_t findHtmlSpecial(std::string_view text, std::size_t from) {
  return findHtmlSpecialIn<false>(text, from);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080U;
  std::size_t i = 0;
  while (i < text.size()) {
#if defined(__SSE2__)
    // Whole files are checked at once: runs of ASCII pass sixteen bytes at a time.
    while (text.size() - i >= 16 && _mm_movemask_epi8(_mm_loadu_si128(
                                        reinterpret_cast<const __m128i*>(text.data() + i))) == 0) {
      i += 16;
    }
    if (i == text.size()) break;
#endif
    // Text is mostly ASCII: eight bytes without a high bit pass at once, and near the end the
    // last eight bytes of the text (some tested already) end it when none has a high bit.
    if (text.size() >= sizeof(std::uint64_t)) {
      const std::size_t at = std::min(i, text.size() - sizeof(std::uint64_t));
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & kHighBits) == 0) {
        i = at + sizeof word;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TextDecoder::TextDecoder(InputEncoding from) {
  const char* name = from == InputEncoding::Latin1 ? "ISO-8859-1" : "WINDOWS-1252";
  m_descriptor = iconv_open("UTF-8", name);
  if (m_descriptor == kNoDescriptor) {
    throw Error(std::string("cannot read input as ") + name + ": " + std::strerror(errno));
  }
}

TextDecoder::~TextDecoder() { iconv_close(static_cast<iconv_t>(m_descriptor)); }

void TextDecoder::decode(std::string_view bytes, std::string& out) {
  const auto descriptor = static_cast<iconv_t>(m_descriptor);
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  // A single-byte character becomes at most three UTF-8 bytes.
  out.resize(bytes.size() * 3);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  while (inLeft > 0) {
    if (iconv(descriptor, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
    // Only a byte without a character in the set stops it: 0x80 to 0x9F, two UTF-8 bytes.
    const auto byte = static_cast<unsigned char>(*in);
    *to++ = static_cast<char>(0xC0 | (byte >> 6));
    *to++ = static_cast<char>(0x80 | (byte & 0x3F));
    toLeft -= 2;
    ++in;
    --inLeft;
  }
  out.resize(out.size() - toLeft);
}

InputStart inspectInputStart(std::string_view firstBytes) {
  const std::string_view start = firstBytes.substr(0, kInputStartBytes);
  if (start.starts_with("\xFF\xFE")) return InputStart::Utf16Le;
  if (start.starts_with("\xFE\xFF")) return InputStart::Utf16Be;
  return start.find('\0') == std::string_view::npos ? InputStart::Text : InputStart::Binary;
}

bool decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  out.clear();
  const iconv_t descriptor = iconv_open("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE");
  if (descriptor == kNoDescriptor) {
    throw Error(std::string("cannot read input as UTF-16: ") + std::strerror(errno));
  }
  if (bytes.size() >= 2) bytes.remove_prefix(2);  // the byte-order mark
  // A unit of two bytes becomes at most three UTF-8 bytes; a pair of four, four.
  out.resize(bytes.size() / 2 * 3 + kReplacement.size());
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  bool wellFormed = true;
  while (inLeft > 0) {
    if (iconv(descriptor, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A unit that is no character, or a last byte or surrogate with nothing to pair with.
    wellFormed = false;
    const std::size_t skipped = errno == EINVAL ? inLeft : std::min<std::size_t>(2, inLeft);
    std::memcpy(to, kReplacement.data(), kReplacement.size());
    to += kReplacement.size();
    toLeft -= kReplacement.size();
    in += skipped;
    inLeft -= skipped;
  }
  iconv_close(descriptor);
  out.resize(out.size() - toLeft);
  return wellFormed;
}

std::size_t findHtmlAttributeSpecial(std::string_view text, std::size_t from) {
  return findHtmlSpecialIn<true>(text, from);
}

bool needsHtmlEscape(std::string_view text) {
  return findHtmlSpecial(text, 0) != std::string_view::npos;
}

void escapeHtml(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (std::size_t at = findHtmlSpecial(text, 0); at != std::string_view::npos;
       at = findHtmlSpecial(text, from)) {
    out.append(text.substr(from, at - from));
    out.append(text[at] == '&' ? "&amp;" : text[at] == '<' ? "&lt;" : "&gt;");
    from = at + 1;
  }
  out.append(text.substr(from));
}

}  // namespace loomwick::engine
