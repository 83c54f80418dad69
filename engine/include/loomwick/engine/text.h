#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Small text helpers shared by the engine and its front ends. Letter case is ASCII only, so
// UTF-8 passes through untouched.
namespace loomwick::engine {

// The byte with an ASCII capital letter made small; every other byte as it is.
[[nodiscard]] constexpr unsigned char foldAscii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}
[[nodiscard]] constexpr unsigned char foldAscii(char c) {
  return foldAscii(static_cast<unsigned char>(c));
}

// Removes space characters (code 32 only) from both ends. Inline: every line is trimmed.
[[nodiscard]] inline std::string_view trimSpaces(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin != end && *begin == ' ') ++begin;
  while (end != begin && end[-1] == ' ') --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}
[[nodiscard]] bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
[[nodiscard]] std::string asciiUpper(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). Line ends are ASCII, so a file is valid exactly when each of its lines is.
[[nodiscard]] bool isValidUtf8(std::string_view text);

// Control bytes (0x00-0x1F, 0x7F) written as \n, \t or \xNN, so that a name holding a line break
// cannot split one message into two lines. Other bytes pass unchanged.
[[nodiscard]] std::string escapeControlBytes(std::string_view text);

// Of `candidates`, the one `text` most likely misspells: the nearest by edits ignoring ASCII
// letter case (a swap of two neighbouring bytes is one edit, the commonest slip of typing), when
// it is at most two edits away and the edits change less than half of it; the first of equally
// near ones; empty when none is that close.
[[nodiscard]] std::string_view nearestOf(std::string_view text,
                                         std::span<const std::string_view> candidates);

// 6675 as "6,675".
[[nodiscard]] std::string groupedNumber(std::uint64_t number);

// The one form in which messages name a file or folder: in single quotes, control bytes escaped
// and a backslash doubled.
[[nodiscard]] std::string inQuotes(const std::filesystem::path& path);

}  // namespace loomwick::engine
