#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the engine and its front ends. Letter case is ASCII only, so
// UTF-8 passes through untouched.
namespace loomwick::engine {

// Removes space characters (code 32 only) from both ends.
[[nodiscard]] std::string_view trimSpaces(std::string_view text);
[[nodiscard]] bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
[[nodiscard]] std::string asciiUpper(std::string_view text);
// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view text);

}  // namespace loomwick::engine
