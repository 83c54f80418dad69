// Converts one fuzzed file with fuzzed rules twice: once as a run does, passing over the rules a
// line cannot meet, and once with a rule tracer set, which runs every rule on every line. The
// skipping is only worth having if nobody can tell: page, title and messages must be the same.
//
// Rule texts and lines are drawn from a small alphabet, so that rules match, overlap, put in
// text that later rules match, and hold line-end bytes far more often than random bytes would.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/rules.h"
#include "loomwick/testing/files.h"

namespace {

namespace engine = loomwick::engine;
namespace fs = std::filesystem;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;
using std::string;
using std::string_view;

// Spaces for trimming, CR and LF, the bytes escaping changes, block and formatting markers, a
// few letters in both cases, and bytes that are not UTF-8 on their own (é and “ in windows-1252,
// and the two bytes of é in UTF-8).
constexpr string_view kAlphabet =
    "ab*_\"& <>-/[]\r\n"
    "ABx ab*-"
    "\xE9\xC3\xA9\x93";
// Texts a rule may hold that the bytes of a file do not show as they are: what escaping and
// decoding put in, the byte-order mark the reader drops, and a CR LF.
constexpr std::array<string_view, 7> kPieces{
    "&amp;", "&lt;", "&gt;", "\xC3\xA9", "\xE2\x80\x9C", "\xEF\xBB\xBF", "\r\n"};
// Byte values from here up are used as they are.
constexpr std::uint8_t kRawBytesFrom = 0xF8;

// The line reader's chunk; a file longer than this has lines that straddle a refill.
constexpr std::size_t kReaderChunk = 256 * 1024;

// The file names a file is converted under: a FileTypes row by key, one by pattern, a key no row
// names, and no key at all; and the FileType that rules must hold to apply to each besides "GEN".
constexpr std::array<string_view, 5> kFileNames{
    "page.txt", "page.LOG", "notes.dat", "page.zzz", "README"};
constexpr std::array<string_view, 5> kRuleKeys{"TXT", "LOG", "*.d?t", "ZZZ", ""};
// Other FileTypes a Constraints row may hold: a lower-case key (applies to no file) and the
// keys of the other names.
constexpr std::array<string_view, 5> kOtherFileTypes{"txt", "TXT", "LOG", "*.d?t", "ZZZ"};
// Mostly the four kinds; now and then a Type no rule has, or none (nullopt below).
constexpr std::array<std::int64_t, 15> kTypes{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 9, 0};
constexpr std::array<string_view, 7> kLineEnds{"\n", "\r\n", "\r", "\n", "\r\n", "\n\n", "\r\r\n"};
constexpr std::array<string_view, 4> kTitleTemplates{
    "<TITLE>{title}</TITLE>", "{title}", "", "[{title}|{title}]"};
constexpr std::array<std::uint64_t, 5> kErrorConditionsShown{
    engine::kAllErrorConditions, 0, 1, 2, 5};

// A text of up to `maxSize` bytes from the front of the input, mapped onto the alphabet.
string smallText(FuzzedDataProvider& input, std::size_t maxSize) {
  const auto size = input.ConsumeIntegralInRange<std::size_t>(0, maxSize);
  string text;
  for (const std::uint8_t byte : input.ConsumeBytes<std::uint8_t>(size)) {
    text.push_back(byte >= kRawBytesFrom ? static_cast<char>(byte)
                                         : kAlphabet[byte % kAlphabet.size()]);
  }
  return text;
}

// Most rows apply to the file: general ones, and ones of the key of `fileName`.
engine::Constraint fuzzedConstraint(FuzzedDataProvider& input, std::size_t fileName) {
  engine::Constraint row;
  // An input that has run out picks the first of each choice: a general rule that searches.
  const int fileType = input.ConsumeIntegralInRange(0, 15);
  if (fileType < 8) {
    row.fileType = "GEN";
  } else if (fileType < 12) {
    row.fileType = string(kRuleKeys[fileName]);
  } else if (fileType < 15) {
    row.fileType = string(input.PickValueInArray(kOtherFileTypes));
  }
  if (input.ConsumeIntegralInRange(0, 15) != 15) row.type = input.PickValueInArray(kTypes);
  row.searchString = smallText(input, 6);
  if (input.ConsumeIntegralInRange(0, 7) == 7) {
    row.searchString.insert(input.ConsumeIntegralInRange<std::size_t>(0, row.searchString.size()),
                            input.PickValueInArray(kPieces));
  }
  const bool blocks = row.type == 2 || row.type == 3;
  row.replaceString = blocks && input.ConsumeIntegralInRange(0, 3) == 3
                          ? string(engine::kEndOfLineMarker)
                          : smallText(input, 8);
  if (row.type == 3) {
    row.rFirst = smallText(input, 5);
    row.rLast = smallText(input, 5);
  }
  row.caseSensitive = input.ConsumeBool();
  return row;
}

engine::Rules fuzzedRules(FuzzedDataProvider& input, std::size_t fileName) {
  engine::Rules rules;
  rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
  rules.fileTypes = {
      {"TXT", input.ConsumeIntegralInRange<std::int64_t>(0, 4), "<DIV>", "</DIV>", "TEXT"},
      {"LOG", 0, " ", " ", "LOGS"},
      {"*.d?t", input.ConsumeIntegralInRange<std::int64_t>(0, 2), "", "<HR>", "DATA"},
  };
  const int count = input.ConsumeIntegralInRange(1, 12);
  for (int i = 0; i < count; ++i) rules.constraints.push_back(fuzzedConstraint(input, fileName));
  // Now and then more rows than one 64-bit mask of rules holds.
  if (input.ConsumeIntegralInRange(0, 63) == 63) {
    const std::vector<engine::Constraint> once = rules.constraints;
    while (rules.constraints.size() <= 64) {
      rules.constraints.insert(rules.constraints.end(), once.begin(), once.end());
    }
  }
  for (std::size_t i = 0; i < rules.constraints.size(); ++i) {
    rules.constraints[i].rowNumber = static_cast<std::int64_t>(i + 1);
  }
  engine::SiteOptions& options = rules.options;
  options.escapeText = input.ConsumeBool();
  options.keepLayout = input.ConsumeBool();
  options.inputEncoding = static_cast<engine::InputEncoding>(input.ConsumeIntegralInRange(0, 4));
  options.titleTemplate = string(input.PickValueInArray(kTitleTemplates));
  return rules;
}

// Lines of the alphabet with mixed line ends; many hold a rule's text, and some are one with
// spaces around, which header line rules need. Rarely the lines are repeated past the reader's
// chunk.
string fuzzedContent(FuzzedDataProvider& input, const engine::Rules& rules, bool repeat) {
  string body;
  const int lines = input.ConsumeIntegralInRange(0, 40);
  for (int i = 0; i < lines; ++i) {
    const int kind = input.ConsumeIntegralInRange(0, 7);
    if (kind < 4) {
      body += smallText(input, 48);
    } else {
      const engine::Constraint& row = rules.constraints[input.ConsumeIntegralInRange<std::size_t>(
          0, rules.constraints.size() - 1)];
      const string& text = input.ConsumeBool() ? row.searchString : row.replaceString;
      if (kind < 7) {
        body += smallText(input, 16) + text + smallText(input, 16);
      } else {
        body += string(input.ConsumeIntegralInRange<std::size_t>(0, 2), ' ') + text +
                string(input.ConsumeIntegralInRange<std::size_t>(0, 2), ' ');
      }
    }
    body += input.PickValueInArray(kLineEnds);
  }
  string content = input.ConsumeIntegralInRange(0, 7) == 7 ? "\xEF\xBB\xBF" : "";
  if (repeat) {
    if (body.empty()) body = "a*b\r\n";
    const std::size_t target =
        kReaderChunk + 44 * 1024 + input.ConsumeIntegralInRange<std::size_t>(0, 300 * 1024);
    content.reserve(target + body.size());
    while (content.size() < target) content += body;
  } else {
    content += body;
  }
  // Often a last line without a line end.
  content += smallText(input, 12);
  return content;
}

struct Outcome {
  string page;
  string title;
  std::vector<engine::RunMessage> messages;
};

Outcome convert(engine::PageConverter& converter, const fs::path& path, string_view fileName) {
  Outcome outcome;
  engine::StringSink sink;
  outcome.title = converter.convert(path, fileName, sink, [&](engine::RunMessage message) {
    outcome.messages.push_back(std::move(message));
  });
  outcome.page = std::move(sink.text);
  return outcome;
}

// Where two texts first differ, with a little of each, for the report of a failed check.
string firstDifference(string_view plain, string_view traced) {
  std::size_t at = 0;
  while (at < plain.size() && at < traced.size() && plain[at] == traced[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": plain \"" + string(plain.substr(from, 80)) +
         "\", every rule \"" + string(traced.substr(from, 80)) + "\"";
}

void checkSame(const Outcome& plain, const Outcome& traced) {
  FUZZ_CHECK(plain.page == traced.page, firstDifference(plain.page, traced.page));
  FUZZ_CHECK(plain.title == traced.title, firstDifference(plain.title, traced.title));
  FUZZ_CHECK(plain.messages.size() == traced.messages.size(),
             std::to_string(plain.messages.size()) + " messages against " +
                 std::to_string(traced.messages.size()));
  for (std::size_t i = 0; i < plain.messages.size(); ++i) {
    const engine::RunMessage& a = plain.messages[i];
    const engine::RunMessage& b = traced.messages[i];
    const string note = "message " + std::to_string(i) + ": " + a.text + " / " + a.detail +
                        " line " + std::to_string(a.line) + " against " + b.text + " / " +
                        b.detail + " line " + std::to_string(b.line);
    FUZZ_CHECK(a.kind == b.kind && a.text == b.text && a.detail == b.detail && a.file == b.file &&
                   a.line == b.line && a.more == b.more,
               note);
  }
}

// Rules that each lengthen what the one before put in grow a line exponentially: that is the
// rules' doing, not a fault, and would only use up the fuzzer's time. The reference converter,
// which runs first, gives up on an input once a line or all the rewriting grows past these.
struct TooMuchText {};
constexpr std::size_t kLineLimit = 16 * 1024;
constexpr std::size_t kRewriteBudget = 16 * 1024 * 1024;

// One input file per process, rewritten for each input and removed when the process ends.
struct InputFile {
  const TemporaryFolder folder;
  const fs::path path = folder / "input";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile file;
  FuzzedDataProvider input(data, size);
  // The same converters take up to three files in turn, as a run reuses one for many files: what
  // it keeps from one file must not change the next.
  std::vector<std::size_t> names;
  const int nameCount = input.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < nameCount; ++i) {
    names.push_back(input.ConsumeIntegralInRange<std::size_t>(0, kFileNames.size() - 1));
  }
  const engine::Rules rules = fuzzedRules(input, names.front());
  // A long file meets a rule of unknown Type on tens of thousands of lines: then only a few are
  // reported one by one, or the messages would take more memory than the fuzzer allows. It is
  // taken under one name, as it costs a hundred short ones.
  const bool longFile = rules.constraints.size() <= 12 && input.ConsumeIntegralInRange(0, 31) == 31;
  std::uint64_t shown = input.PickValueInArray(kErrorConditionsShown);
  if (longFile) {
    names.resize(1);
    if (shown == engine::kAllErrorConditions) shown = 5;
  }

  engine::PageConverter plain(rules, shown);
  engine::PageConverter everyRule(rules, shown);
  std::size_t rewritten = 0;
  everyRule.traceRules(
      [&rewritten](std::int64_t, const engine::Constraint&, string_view, string_view after) {
        rewritten += after.size();
        if (after.size() > kLineLimit || rewritten > kRewriteBudget) throw TooMuchText{};
      });
  for (const std::size_t name : names) {
    // Each file has its own bytes, so that nothing found in the last one may pass for this one's.
    writeFile(file.path, fuzzedContent(input, rules, longFile));
    Outcome reference;
    try {
      reference = convert(everyRule, file.path, kFileNames[name]);
    } catch (const TooMuchText&) {
      return -1;  // not kept for the corpus
    }
    checkSame(convert(plain, file.path, kFileNames[name]), reference);
  }
  return 0;
}
