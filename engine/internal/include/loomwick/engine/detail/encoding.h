#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "loomwick/engine/site_options.h"
#include "loomwick/engine/text.h"

// Reading input text in a chosen character set, with the C library's iconv.
namespace loomwick::engine {

// Decodes windows-1252 or latin-1 text to UTF-8. Holds an iconv descriptor: use one per thread.
class TextDecoder {
 public:
  // `from` is InputEncoding::Windows1252 or InputEncoding::Latin1. Throws loomwick::Error when
  // the C library cannot convert from it.
  explicit TextDecoder(InputEncoding from);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // `out` becomes the UTF-8 form of `bytes`. The five bytes windows-1252 leaves undefined (0x81,
  // 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number, as browsers read
  // them, so no byte is lost.
  void decode(std::string_view bytes, std::string& out);

 private:
  void* m_descriptor;  // iconv_t
};

// What the start of a file says it holds.
enum class InputStart { Text, Utf16Le, Utf16Be, Binary };

// Of a file's first bytes (kInputStartBytes of them, or the whole file when shorter): UTF-16 when
// they begin with its byte-order mark (FF FE or FE FF), else binary when they hold a NUL byte.
inline constexpr std::size_t kInputStartBytes = 8000;
[[nodiscard]] InputStart inspectInputStart(std::string_view firstBytes);

// `out` becomes the UTF-8 form of the UTF-16 text `bytes` (its byte-order mark left out). A unit
// that is no character (an unpaired surrogate, an odd last byte) becomes U+FFFD; false when there
// was one.
bool decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out);

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;"; `out` becomes the result.
void escapeHtml(std::string_view text, std::string& out);

// Where the first byte from `from` on is one that escaping in an attribute changes (& < > "); npos
// when there is none.
[[nodiscard]] std::size_t findHtmlAttributeSpecial(std::string_view text, std::size_t from);

// True when `text` holds a byte that escapeHtml changes.
[[nodiscard]] bool needsHtmlEscape(std::string_view text);

}  // namespace loomwick::engine
