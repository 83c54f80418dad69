#include "loomwick/engine/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "loomwick/engine/error.h"

namespace loomwick::engine {

namespace {

const auto kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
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

bool needsHtmlEscape(std::string_view text) {
  return text.find_first_of("&<>") != std::string_view::npos;
}

void escapeHtml(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (std::size_t at = text.find_first_of("&<>"); at != std::string_view::npos;
       at = text.find_first_of("&<>", from)) {
    out.append(text.substr(from, at - from));
    out.append(text[at] == '&' ? "&amp;" : text[at] == '<' ? "&lt;" : "&gt;");
    from = at + 1;
  }
  out.append(text.substr(from));
}

}  // namespace loomwick::engine
