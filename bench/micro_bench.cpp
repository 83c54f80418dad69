// Micro-benchmarks of the hot path: each text rule on typical lines (a match and no match), line
// splitting, whole files through the benchmark rule set, and lines built to be as hard as
// possible for the rules (many matches, doubled in length to show the time grows linearly).
// Every benchmark reports bytes per second of input. The whole-run figures come from bench/run.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/detail/line_reader.h"
#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/text_rules.h"
#include "loomwick/store/rules_database.h"

namespace {

namespace fs = std::filesystem;
using namespace loomwick::engine;

// ---------------------------------------------------------------------------------------------
// Text rules on typical lines

constexpr std::string_view kPlainLine =
    "A plain line of ordinary words that none of these rules has anything to do with.";

// One operation with its rule texts prepared once, as page conversion prepares them per rule.
struct RuleCase {
  const char* name;
  std::string_view matchLine;
  std::function<void(std::string&)> apply;
};

// Rule texts live as long as the benchmarks: TextPattern keeps views of them.
const TextPattern kAmpersand("&", true);
const TextPattern kTypo("teh", false);
const TextPattern kNoteOpen("[", true);
const TextPattern kNoteClose("]", true);
const TextPattern kComment("//", true);
const TextPattern kStar("*", true);
const TextPattern kNote("Note:", false);

std::vector<RuleCase> ruleCases() {
  static RuleScratch scratch;
  return {
      {"SearchAndReplace/exact",
       "Fish & chips & peas, then a walk by the river & home again before dark.",
       [](std::string& line) { applySearchAndReplace(line, kAmpersand, "&amp;", scratch); }},
      {"SearchAndReplace/caseBlind",
       "We saw teh boat, then Teh harbour, then the long road back into town.",
       [](std::string& line) { applySearchAndReplace(line, kTypo, "the", scratch); }},
      {"RemoveBlocks",
       "Some words [a note to remove] and more words [another note] to the end.",
       [](std::string& line) { applyRemoveBlocks(line, kNoteOpen, kNoteClose, scratch); }},
      {"RemoveToEndOfLine",
       "count = count + 1  // the number of items seen so far in this line",
       [](std::string& line) { applyRemoveToEndOfLine(line, kComment); }},
      {"ReplaceFormatting",
       "Make *this* bold and *that* too, then leave the rest of the line alone.",
       [](std::string& line) {
         benchmark::DoNotOptimize(
             applyReplaceFormatting(line, kStar, kStar, "<b>", "</b>", scratch));
       }},
      {"ReplaceFormattingToEndOfLine",
       "note: the meeting moves to Thursday afternoon at three o'clock sharp.",
       [](std::string& line) { applyReplaceFormattingToEndOfLine(line, kNote, "<i>", "</i>"); }},
      {"HeaderLine",
       "  Introduction  ",
       [](std::string& line) { applyHeaderLine(line, "Introduction", "<H2>Introduction</H2>"); }},
  };
}

void runRule(benchmark::State& state, const RuleCase& rule, std::string_view input) {
  std::string line;
  line.reserve(256);
  for (auto _ : state) {
    line.assign(input);
    rule.apply(line);
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

// ---------------------------------------------------------------------------------------------
// Text like the benchmark corpus: words with the marks the rules look for, now and then.

std::string corpusLikeText(std::size_t bytes, std::string_view lineEnd, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {
      "the", "of",    "and",    "a",       "to",       "in",      "is",      "was",   "that",
      "for", "river", "house",  "under",   "market",   "evening", "letters", "quiet", "window",
      "teh", "e.g.",  "*bold*", "_word_",  "\"said\"", "[note]",  "--",      "&",     "<tag>",
      "(c)", "road",  "garden", "morning", "copper",   "station", "lantern", "with",  "from"};
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(bytes + 200);
  while (text.size() < bytes) {
    const std::size_t words = 6 + rng() % 12;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      // Marked words are rarer than plain ones, as in running text.
      const std::size_t pick = rng() % 100 < 90 ? rng() % 18 : 18 + rng() % 18;
      text += kWords[pick];
    }
    if (rng() % 40 == 0) text += " // a comment";
    text += '.';
    text += lineEnd;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Line splitting

struct MemorySource {
  std::string_view rest;
  static std::size_t read(void* context, char* buffer, std::size_t size) {
    auto* self = static_cast<MemorySource*>(context);
    const std::size_t n = size < self->rest.size() ? size : self->rest.size();
    std::memcpy(buffer, self->rest.data(), n);
    self->rest.remove_prefix(n);
    return n;
  }
};

void BM_LineSplitting(benchmark::State& state, std::string_view lineEnd) {
  const std::string text = corpusLikeText(4 << 20, lineEnd, 7);
  std::vector<char> storage;
  for (auto _ : state) {
    MemorySource source{text};
    LineSplitter splitter(&MemorySource::read, &source, true, &storage);
    std::string_view line;
    std::size_t lines = 0;
    while (splitter.next(line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_LineSplitting, LF, std::string_view("\n"));
BENCHMARK_CAPTURE(BM_LineSplitting, CRLF, std::string_view("\r\n"));

// ---------------------------------------------------------------------------------------------
// Whole files through the benchmark rule set

// Counts the page's bytes and keeps none: the figure is the conversion, not the writing.
class CountingSink final : public LineSink {
 public:
  void append(std::string_view bytes) override { count += bytes.size(); }
  void endLine() override { count += 2; }
  void appendLine(std::string_view text, std::string_view tail) override {
    count += text.size() + tail.size() + 2;
  }
  std::size_t count = 0;
};

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "loomwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

const Rules& benchRules() {
  static const Rules rules = loomwick::store::loadRules(LOOMWICK_BENCH_RULES);
  return rules;
}

void BM_WholeFile(benchmark::State& state, std::string_view name) {
  const ScratchFolder folder;
  const fs::path path = folder.path() / name;
  const std::string text = corpusLikeText(4 << 20, "\r\n", 11);
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  PageConverter converter(benchRules());
  const MessageSink ignore = [](const RunMessage&) {};
  std::size_t rules = 0;
  for (const Constraint& row : benchRules().constraints) {
    const std::string type = row.fileType.value_or("");
    if (type == "GEN" || (!type.empty() && name.ends_with("." + type))) ++rules;
  }
  for (auto _ : state) {
    CountingSink sink;
    benchmark::DoNotOptimize(converter.convert(path, name, sink, ignore));
    benchmark::DoNotOptimize(sink.count);
  }
  state.counters["rules"] = static_cast<double>(rules);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_WholeFile, TXT, std::string_view("notes.TXT"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFile, DOC, std::string_view("paper.DOC"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFile, LOG, std::string_view("server.LOG"))->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Pathological lines: `length` characters holding length / 5 matches. Run at 1,000,000 and
// 2,000,000 characters (a slow case at less); the time of the longer must stay about twice that
// of the shorter.

std::string repeated(std::string_view unit, std::size_t length) {
  std::string line;
  line.reserve(length);
  while (line.size() + unit.size() <= length) line.append(unit);
  line.append(length - line.size(), ' ');
  return line;
}

struct HardCase {
  const char* name;
  std::string (*makeLine)(std::size_t length);
  std::function<void(std::string&)> apply;
  std::size_t length = 1'000'000;  // run at this length and twice it
};

const TextPattern kCat("cat", true);
const TextPattern kOpen("[", true);
const TextPattern kClose("]", true);
const TextPattern kStarPair("*", true);
const TextPattern kNoteCaseBlind("note:", false);
const TextPattern kLetterCaseBlind("a", false);
const TextPattern kPairCaseBlind("aa", false);
const TextPattern kLowerA("a", true);
const TextPattern kLowerB("b", true);

std::vector<HardCase> hardCases() {
  static RuleScratch scratch;
  return {
      // The replacement holds the search text, so every search restarts right after a piece.
      {"SearchAndReplace/replacementHoldsSearch",
       [](std::size_t n) { return repeated("cat..", n); },
       [](std::string& line) { applySearchAndReplace(line, kCat, "cats", scratch); }},
      {"RemoveBlocks",
       [](std::size_t n) { return repeated("[ab].", n); },
       [](std::string& line) { applyRemoveBlocks(line, kOpen, kClose, scratch); }},
      {"ReplaceFormatting/starPairs",
       [](std::size_t n) { return repeated("*x*..", n); },
       [](std::string& line) {
         benchmark::DoNotOptimize(
             applyReplaceFormatting(line, kStarPair, kStarPair, "<b>", "</b>", scratch));
       }},
      // The to-end-of-line forms act once per line; what costs is finding the marker, here behind
      // length / 5 places that hold its rarest byte but do not match.
      {"RemoveToEndOfLine/nearMatches",
       [](std::size_t n) { return repeated("xote:", n - 5) + "Note:"; },
       [](std::string& line) { applyRemoveToEndOfLine(line, kNoteCaseBlind); }},
      {"ReplaceFormattingToEndOfLine/nearMatches",
       [](std::size_t n) { return repeated("Xote:", n - 5) + "NOTE:"; },
       [](std::string& line) {
         applyReplaceFormattingToEndOfLine(line, kNoteCaseBlind, "<i>", "</i>");
       }},
      // Every fifth character starts a match; the first one ends the search.
      {"RemoveToEndOfLine/manyMarkers",
       [](std::size_t n) { return repeated("Note:", n); },
       [](std::string& line) { applyRemoveToEndOfLine(line, kNoteCaseBlind); }},
      // The front text holds the begin marker, so each block begins where the last one was put
      // and takes it in; what is known to hold no end marker must outlive the replacements.
      {"ReplaceFormatting/frontHoldsBegin",
       [](std::size_t n) { return repeated("AAAAA", n); },
       [](std::string& line) {
         benchmark::DoNotOptimize(
             applyReplaceFormatting(line, kLetterCaseBlind, kPairCaseBlind, "AA", "b", scratch));
       }},
      // Front and back hold the markers, so the rule never finishes: blocks nest one level deeper
      // at every step until the cap on replacements (the line's length) gives up on the line.
      {"ReplaceFormatting/neverEnds",
       [](std::size_t n) { return repeated("AbaAb", n); },
       [](std::string& line) {
         benchmark::DoNotOptimize(
             applyReplaceFormatting(line, kLowerA, kLowerB, "aA", "baba", scratch));
       }},
  };
}

void runHard(benchmark::State& state, const HardCase& hard) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::string input = hard.makeLine(length);
  std::string line;
  for (auto _ : state) {
    // Untimed: copying back a line of megabytes would otherwise be most of what a rule that
    // stops at its first marker is timed for, and its cost jumps where the line outgrows a cache.
    state.PauseTiming();
    line.assign(input);
    state.ResumeTiming();
    hard.apply(line);
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.counters["matches"] = static_cast<double>(length / 5);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  // Kept alive for the benchmarks, which refer to them.
  static const std::vector<RuleCase> rules = ruleCases();
  static const std::vector<HardCase> hard = hardCases();
  for (const RuleCase& rule : rules) {
    benchmark::RegisterBenchmark(
        (std::string("BM_Rule/") + rule.name + "/match").c_str(),
        [&rule](benchmark::State& state) { runRule(state, rule, rule.matchLine); });
    benchmark::RegisterBenchmark(
        (std::string("BM_Rule/") + rule.name + "/noMatch").c_str(),
        [&rule](benchmark::State& state) { runRule(state, rule, kPlainLine); });
  }
  for (const HardCase& hardCase : hard) {
    benchmark::RegisterBenchmark((std::string("BM_Pathological/") + hardCase.name).c_str(),
                                 [&hardCase](benchmark::State& state) { runHard(state, hardCase); })
        ->Arg(static_cast<std::int64_t>(hardCase.length))
        ->Arg(static_cast<std::int64_t>(2 * hardCase.length))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
