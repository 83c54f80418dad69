#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The four kinds of text rule that rewrite one line, and the text primitives they share.
// Lines and rule texts are bytes; letter case is ASCII only, so UTF-8 passes through untouched.
namespace loomwick::engine {

// The end marker that makes block rules run to the end of the line (compared exactly).
inline constexpr std::string_view kEndOfLineMarker = "(EOL)";

// Removes space characters (code 32 only) from both ends.
[[nodiscard]] std::string_view trimSpaces(std::string_view text);
[[nodiscard]] bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
[[nodiscard]] std::string asciiUpper(std::string_view text);

// Reusable buffers so that rules allocate nothing per line once warmed up. One per thread.
struct RuleScratch {
  std::string a;
  std::string b;
};

// In-place forms used by page conversion: `line` is rewritten. Each returns normally on every
// input; an empty search text or marker matches nothing.
void applySearchAndReplace(std::string& line,
                           std::string_view search,
                           std::string_view replacement,
                           bool caseSensitive,
                           RuleScratch& scratch);
void applyRemoveBlocks(std::string& line,
                       std::string_view begin,
                       std::string_view end,
                       bool caseSensitive,
                       RuleScratch& scratch);
void applyRemoveToEndOfLine(std::string& line, std::string_view begin, bool caseSensitive);
// Returns false when the call was abandoned because it needed more block replacements than the
// line had bytes; `line` is then left exactly as it was received.
[[nodiscard]] bool applyReplaceFormatting(std::string& line,
                                          std::string_view begin,
                                          std::string_view end,
                                          bool caseSensitive,
                                          std::string_view front,
                                          std::string_view back,
                                          RuleScratch& scratch);
void applyReplaceFormattingToEndOfLine(std::string& line,
                                       std::string_view begin,
                                       bool caseSensitive,
                                       std::string_view front,
                                       std::string_view back);
void applyHeaderLine(std::string& line, std::string_view search, std::string_view replacement);

// Value forms of the same operations, for tests and tools.
[[nodiscard]] std::string applySearchAndReplace(std::string_view line,
                                                std::string_view search,
                                                std::string_view replacement,
                                                bool caseSensitive);
[[nodiscard]] std::string applyRemoveBlocks(std::string_view line,
                                            std::string_view begin,
                                            std::string_view end,
                                            bool caseSensitive);
[[nodiscard]] std::string applyRemoveToEndOfLine(std::string_view line,
                                                 std::string_view begin,
                                                 bool caseSensitive);
[[nodiscard]] std::string applyReplaceFormatting(std::string_view line,
                                                 std::string_view begin,
                                                 std::string_view end,
                                                 bool caseSensitive,
                                                 std::string_view front,
                                                 std::string_view back);
[[nodiscard]] std::string applyReplaceFormattingToEndOfLine(std::string_view line,
                                                            std::string_view begin,
                                                            bool caseSensitive,
                                                            std::string_view front,
                                                            std::string_view back);
[[nodiscard]] std::string applyHeaderLine(std::string_view line,
                                          std::string_view search,
                                          std::string_view replacement);

}  // namespace loomwick::engine
