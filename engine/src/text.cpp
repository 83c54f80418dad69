#include "loomwick/engine/text.h"

#include "loomwick/engine/detail/names.h"

namespace loomwick::engine {

std::string escapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

std::string groupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string inQuotes(const std::filesystem::path& path) {
  // Appended piece by piece: "'" + text trips a false -Wrestrict in GCC 12 at -O3.
  std::string result = "'";
  // A backslash is doubled, so that a name holding a backslash and an "n" cannot be taken for
  // one holding a line break, which comes out as \n.
  const std::string_view name = path.native();
  std::size_t from = 0;
  for (std::size_t at = name.find('\\'); at != std::string_view::npos; at = name.find('\\', from)) {
    result += escapeControlBytes(name.substr(from, at + 1 - from));
    result += '\\';
    from = at + 1;
  }
  result += escapeControlBytes(name.substr(from));
  result += '\'';
  return result;
}

std::string percentEncode(std::string_view text, bool (*mustEncode)(unsigned char)) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (mustEncode(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace loomwick::engine
