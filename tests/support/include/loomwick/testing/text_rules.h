/*
 * Lets tests call the engine's text rules with plain texts and a case flag instead of prebuilt
 * patterns. Each in-place form builds a TextPattern from every searched text with the one flag it
 * is given and passes it, with any RuleScratch the caller owns, to the engine form of the same
 * name; a test can reuse one scratch across calls. Each value form copies the line into a new
 * string, makes a fresh scratch where one is needed, runs the matching in-place form on the copy
 * and returns it. applyHeaderLine takes no flag, and its texts reach the engine unchanged.
 */
#pragma once

#include <string>
#include <string_view>

#include "loomwick/engine/detail/text_rules.h"

// The engine's text rules with plain texts and a case flag, as a rules row gives them: in place,
// and as values. Each makes the patterns a run makes once per rule and calls the run's own form.
namespace loomwick::testing {

using engine::RuleScratch;
using engine::TextPattern;

// The call below is qualified with engine:: so that it names the engine's form and not one of the
// same-named overloads in this namespace.
inline void applySearchAndReplace(std::string& line, std::string_view search,
                                  std::string_view replacement, bool caseSensitive,
                                  RuleScratch& scratch) {
  // The pattern is a temporary built anew on every call and gone when the call returns.
  engine::applySearchAndReplace(line, TextPattern(search, caseSensitive), replacement, scratch);
}
inline void applyRemoveBlocks(std::string& line, std::string_view begin, std::string_view end,
                              bool caseSensitive, RuleScratch& scratch) {
  // Begin and end texts each get their own pattern, both with the same case flag: one row cannot
  // match its begin text by case and its end text without it.
  engine::applyRemoveBlocks(
      line, TextPattern(begin, caseSensitive), TextPattern(end, caseSensitive), scratch);
}
// The engine's form takes no scratch here, so neither does this one.
inline void applyRemoveToEndOfLine(std::string& line, std::string_view begin, bool caseSensitive) {
  engine::applyRemoveToEndOfLine(line, TextPattern(begin, caseSensitive));
}
// False when the call was abandoned, `line` then as it was.
[[nodiscard]] inline bool applyReplaceFormatting(std::string& line, std::string_view begin,
                                                 std::string_view end, bool caseSensitive,
                                                 std::string_view front, std::string_view back,
                                                 RuleScratch& scratch) {
  // The engine's result is passed back unchanged, so a test can check whether the call was
  // abandoned.
  return engine::applyReplaceFormatting(line,
                                        TextPattern(begin, caseSensitive),
                                        TextPattern(end, caseSensitive),
                                        front,
                                        back,
                                        scratch);
}
inline void applyReplaceFormattingToEndOfLine(std::string& line, std::string_view begin,
                                              bool caseSensitive, std::string_view front,
                                              std::string_view back) {
  engine::applyReplaceFormattingToEndOfLine(line, TextPattern(begin, caseSensitive), front, back);
}
inline void applyHeaderLine(std::string& line, std::string_view search,
                            std::string_view replacement) {
  // No TextPattern and no case flag: the search text goes to the engine as a plain view.
  engine::applyHeaderLine(line, search, replacement);
}

// The value forms take the line as a view and never change the caller's text; only the copy in
// result is changed and returned.
[[nodiscard]] inline std::string applySearchAndReplace(std::string_view line,
                                                       std::string_view search,
                                                       std::string_view replacement,
                                                       bool caseSensitive) {
  std::string result(line);
  RuleScratch scratch;
  // Five arguments select the in-place overload above, since the value form of this name takes
  // four.
  applySearchAndReplace(result, search, replacement, caseSensitive, scratch);
  return result;
}
[[nodiscard]] inline std::string applyRemoveBlocks(std::string_view line, std::string_view begin,
                                                   std::string_view end, bool caseSensitive) {
  std::string result(line);
  RuleScratch scratch;
  // A fresh scratch for each call, so no state is carried from one value call to the next.
  applyRemoveBlocks(result, begin, end, caseSensitive, scratch);
  return result;
}
[[nodiscard]] inline std::string applyRemoveToEndOfLine(std::string_view line,
                                                        std::string_view begin,
                                                        bool caseSensitive) {
  std::string result(line);
  // Three arguments fit both forms of this name; the in-place one is chosen because result binds
  // to std::string& directly, while the value form would need a conversion to std::string_view.
  applyRemoveToEndOfLine(result, begin, caseSensitive);
  return result;
}
// An abandoned call leaves the line as it was, which is the value wanted here too.
[[nodiscard]] inline std::string applyReplaceFormatting(std::string_view line,
                                                        std::string_view begin,
                                                        std::string_view end, bool caseSensitive,
                                                        std::string_view front,
                                                        std::string_view back) {
  std::string result(line);
  RuleScratch scratch;
  // The cast discards the [[nodiscard]] result: abandoned or not, result holds the line to return.
  static_cast<void>(
      applyReplaceFormatting(result, begin, end, caseSensitive, front, back, scratch));
  return result;
}
[[nodiscard]] inline std::string applyReplaceFormattingToEndOfLine(std::string_view line,
                                                                   std::string_view begin,
                                                                   bool caseSensitive,
                                                                   std::string_view front,
                                                                   std::string_view back) {
  std::string result(line);
  // As with the three-argument call above, result is a std::string lvalue, so the in-place
  // overload is chosen over this value form with the same five parameters.
  applyReplaceFormattingToEndOfLine(result, begin, caseSensitive, front, back);
  return result;
}
[[nodiscard]] inline std::string applyHeaderLine(std::string_view line, std::string_view search,
                                                 std::string_view replacement) {
  std::string result(line);
  // The in-place applyHeaderLine is picked over this one by the same reference-binding rule.
  applyHeaderLine(result, search, replacement);
  return result;
}

}  // namespace loomwick::testing
