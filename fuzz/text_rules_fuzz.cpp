// Feeds the six line operations arbitrary lines and rule texts. Besides crashes and hangs it
// checks the properties users rely on, and compares each result with a plain model that follows
// the documented steps literally (slow, so only on short lines).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "loomwick/engine/detail/text_rules.h"
#include "loomwick/testing/text_rules.h"

namespace {

namespace engine = loomwick::engine;
namespace plain = loomwick::testing;  // the rules with plain texts and a case flag
using std::string;
using std::string_view;

constexpr std::size_t kNone = string_view::npos;
// The model copies the line on every step; beyond this it costs more than it finds.
constexpr std::size_t kModelLineLimit = 256;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasAsciiLetter(string_view text) {
  for (const char c : text) {
    if (isAsciiLetter(c)) return true;
  }
  return false;
}

// The plain model: one rule text at a time, searched byte by byte.
namespace model {

std::size_t find(string_view text, string_view pattern, std::size_t from, bool exact) {
  if (pattern.empty()) return kNone;
  for (std::size_t at = from; at + pattern.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < pattern.size() && same; ++k) {
      same = exact ? text[at + k] == pattern[k] : fold(text[at + k]) == fold(pattern[k]);
    }
    if (same) return at;
  }
  return kNone;
}

string_view trim(string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A piece that holds the search text would be found again forever, so the search goes on after
// it; otherwise it starts again where the piece was put.
string searchAndReplace(string line, string_view search, string_view replacement, bool exact) {
  if (search.empty()) return line;
  string_view piece = replacement;
  if (search.front() == '"') piece = "\"";
  if (search.front() == '\'') piece = "'";
  const bool pieceHoldsMatch = find(piece, search, 0, exact) != kNone;
  std::size_t at = 0;
  while ((at = find(line, search, at, exact)) != kNone) {
    line = line.substr(0, at) + string(piece) + line.substr(at + search.size());
    if (pieceHoldsMatch) at += piece.size();
  }
  return line;
}

string removeToEndOfLine(string line, string_view begin, bool exact) {
  const std::size_t at = find(line, begin, 0, exact);
  if (at != kNone) line.resize(at);
  return string(trim(line));
}

string removeBlocks(string line, string_view begin, string_view end, bool exact) {
  if (end == engine::kEndOfLineMarker) return removeToEndOfLine(line, begin, exact);
  std::size_t at = 0;
  for (;;) {
    at = find(line, begin, at, exact);
    if (at == kNone) break;
    const std::size_t endAt = find(line, end, at + 1, exact);
    if (endAt == kNone) break;
    line = line.substr(0, at) + line.substr(endAt + end.size());
  }
  return line;
}

string replaceFormattingToEndOfLine(string line, string_view begin, bool exact, string_view front,
                                    string_view back) {
  const std::size_t at = find(line, begin, 0, exact);
  if (at == kNone) return line;
  return line.substr(0, at) + string(front) + line.substr(at + begin.size()) + string(back);
}

struct Formatted {
  string line;
  bool finished = true;
};

// At most as many block replacements as the line had bytes; a call needing more gives the line
// back as it came.
Formatted replaceFormatting(const string& received, string_view begin, string_view end, bool exact,
                            string_view front, string_view back) {
  if (end == engine::kEndOfLineMarker) {
    return {replaceFormattingToEndOfLine(received, begin, exact, front, back), true};
  }
  string line = received;
  std::size_t replacements = 0;
  std::size_t at = 0;
  for (;;) {
    at = find(line, begin, at, exact);
    if (at == kNone) break;
    const std::size_t endAt = find(line, end, at + 1, exact);
    if (endAt == kNone) break;
    if (++replacements > received.size()) return {received, false};
    const std::size_t insideFrom = at + begin.size();
    const string inside = endAt > insideFrom ? line.substr(insideFrom, endAt - insideFrom) : "";
    line = line.substr(0, at) + string(front) + inside + string(back) +
           line.substr(endAt + end.size());
  }
  return {line, true};
}

string headerLine(const string& line, string_view search, string_view replacement) {
  return trim(line) == trim(search) ? string(replacement) : line;
}

}  // namespace model

struct Texts {
  string line;
  string first;   // search text or begin marker
  string second;  // replacement or end marker
  string front;
  string back;
};

enum Operation : std::size_t {
  kSearchAndReplace,
  kRemoveBlocks,
  kRemoveToEndOfLine,
  kReplaceFormatting,
  kReplaceFormattingToEndOfLine,
  kHeaderLine,
  kOperations
};

constexpr const char* kNames[kOperations] = {"SearchAndReplace",
                                             "RemoveBlocks",
                                             "RemoveToEndOfLine",
                                             "ReplaceFormatting",
                                             "ReplaceFormattingToEndOfLine",
                                             "HeaderLine"};

// Shared by every call of the run: stale bytes from earlier inputs must never show.
engine::RuleScratch gScratch;

struct Results {
  string value[kOperations];
  bool formattingFinished = true;
};

Results applyAll(const Texts& t, bool caseSensitive) {
  Results r;
  r.value[kSearchAndReplace] =
      plain::applySearchAndReplace(t.line, t.first, t.second, caseSensitive);
  r.value[kRemoveBlocks] = plain::applyRemoveBlocks(t.line, t.first, t.second, caseSensitive);
  r.value[kRemoveToEndOfLine] = plain::applyRemoveToEndOfLine(t.line, t.first, caseSensitive);
  r.value[kReplaceFormatting] =
      plain::applyReplaceFormatting(t.line, t.first, t.second, caseSensitive, t.front, t.back);
  r.value[kReplaceFormattingToEndOfLine] =
      plain::applyReplaceFormattingToEndOfLine(t.line, t.first, caseSensitive, t.front, t.back);
  r.value[kHeaderLine] = plain::applyHeaderLine(t.line, t.first, t.second);

  // As page conversion calls them: patterns prepared once, the line searched for the first text
  // before the call and the place handed over, one scratch shared by every call. The lines must
  // be the same.
  string inPlace[kOperations];
  for (string& line : inPlace) line = t.line;
  const engine::TextPattern first(t.first, caseSensitive);
  const engine::TextPattern second(t.second, caseSensitive);
  const std::size_t firstAt = first.find(t.line, 0);
  engine::applySearchAndReplace(inPlace[kSearchAndReplace], first, t.second, gScratch, firstAt);
  engine::applyRemoveBlocks(inPlace[kRemoveBlocks], first, second, gScratch, firstAt);
  engine::applyRemoveToEndOfLine(inPlace[kRemoveToEndOfLine], first, firstAt);
  r.formattingFinished = engine::applyReplaceFormatting(
      inPlace[kReplaceFormatting], first, second, t.front, t.back, gScratch, firstAt);
  engine::applyReplaceFormattingToEndOfLine(
      inPlace[kReplaceFormattingToEndOfLine], first, t.front, t.back, firstAt);
  engine::applyHeaderLine(inPlace[kHeaderLine], t.first, t.second);
  for (std::size_t op = 0; op < kOperations; ++op) {
    FUZZ_CHECK(inPlace[op] == r.value[op], kNames[op]);
  }
  if (!r.formattingFinished) {
    FUZZ_CHECK(r.value[kReplaceFormatting] == t.line, "an abandoned call changed the line");
  }
  return r;
}

void checkProperties(const Texts& t, bool caseSensitive, const Results& r) {
  const string_view line = t.line;
  FUZZ_CHECK(r.value[kRemoveBlocks].size() <= line.size(), "RemoveBlocks lengthened the line");
  FUZZ_CHECK(r.value[kRemoveToEndOfLine].size() <= line.size(),
             "RemoveToEndOfLine lengthened the line");
  FUZZ_CHECK(r.value[kRemoveToEndOfLine] == model::trim(r.value[kRemoveToEndOfLine]),
             "RemoveToEndOfLine left spaces at an end");

  if (!t.first.empty() && model::find(line, t.first, 0, caseSensitive) == kNone) {
    FUZZ_CHECK(r.value[kSearchAndReplace] == line, "SearchAndReplace without a match");
    if (t.second != engine::kEndOfLineMarker) {
      FUZZ_CHECK(r.value[kRemoveBlocks] == line, "RemoveBlocks without a match");
    }
    FUZZ_CHECK(r.value[kRemoveToEndOfLine] == model::trim(line), "RemoveToEndOfLine must trim");
    FUZZ_CHECK(r.value[kReplaceFormatting] == line, "ReplaceFormatting without a match");
    FUZZ_CHECK(r.value[kReplaceFormattingToEndOfLine] == line,
               "ReplaceFormattingToEndOfLine without a match");
  }
  const string_view header = model::trim(t.first);
  if (!header.empty() && model::find(line, header, 0, true) == kNone) {
    FUZZ_CHECK(r.value[kHeaderLine] == line, "HeaderLine without a match");
  }

  if (line.size() > kModelLineLimit) return;
  FUZZ_CHECK(r.value[kSearchAndReplace] ==
                 model::searchAndReplace(t.line, t.first, t.second, caseSensitive),
             "SearchAndReplace differs from the model");
  FUZZ_CHECK(
      r.value[kRemoveBlocks] == model::removeBlocks(t.line, t.first, t.second, caseSensitive),
      "RemoveBlocks differs from the model");
  FUZZ_CHECK(
      r.value[kRemoveToEndOfLine] == model::removeToEndOfLine(t.line, t.first, caseSensitive),
      "RemoveToEndOfLine differs from the model");
  const model::Formatted formatted =
      model::replaceFormatting(t.line, t.first, t.second, caseSensitive, t.front, t.back);
  FUZZ_CHECK(r.formattingFinished == formatted.finished, "ReplaceFormatting cap");
  FUZZ_CHECK(r.value[kReplaceFormatting] == formatted.line,
             "ReplaceFormatting differs from the model");
  FUZZ_CHECK(
      r.value[kReplaceFormattingToEndOfLine] ==
          model::replaceFormattingToEndOfLine(t.line, t.first, caseSensitive, t.front, t.back),
      "ReplaceFormattingToEndOfLine differs from the model");
  FUZZ_CHECK(r.value[kHeaderLine] == model::headerLine(t.line, t.first, t.second),
             "HeaderLine differs from the model");
}

}  // namespace

// Input: line, search text or begin marker, replacement or end marker, front text, back text,
// each ended by a backslash and one more byte ("\\\\" is a backslash within a text).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Texts t;
  t.line = input.ConsumeRandomLengthString(4096);
  t.first = input.ConsumeRandomLengthString(64);
  t.second = input.ConsumeRandomLengthString(64);
  t.front = input.ConsumeRandomLengthString(32);
  t.back = input.ConsumeRandomLengthString(32);

  const Results exact = applyAll(t, true);
  const Results blind = applyAll(t, false);
  checkProperties(t, true, exact);
  checkProperties(t, false, blind);

  // A rule text without letters matches the same bytes either way, whatever the line holds.
  if (!hasAsciiLetter(t.first) && !hasAsciiLetter(t.second)) {
    for (std::size_t op = 0; op < kOperations; ++op) {
      FUZZ_CHECK(exact.value[op] == blind.value[op], kNames[op]);
    }
    FUZZ_CHECK(exact.formattingFinished == blind.formattingFinished, "cap differs by case flag");
  }
  return 0;
}
