// What finding the rule texts costs, apart from everything else a run does: every file of a
// folder is read into memory first, then each line's rules are found in three ways, on one
// thread, and timed:
//
//   per line   as the converter picks them: the line's byte summary, the rules it lets through,
//              and a search for each one's first text (search text or begin marker);
//   Hyperscan  one scan of each whole file for all its rules' first texts at once (Intel's
//              multi-pattern matcher, Debian libhyperscan-dev), each match taken to its line;
//   Hyperscan, texts of two or more bytes only: the same without the one-byte texts, which
//              match on most lines;
//   the byte summary alone, for every line;
//   both together: the byte summary decides the one-byte texts, Hyperscan finds the others.
//
// The first, second and last must find the same (line, rule) pairs, or it exits 1. Header-line
// rules are left out: they compare whole lines and search nothing.
//
//   loomwick_match_floor RULES_DATABASE INPUT_FOLDER [ROUNDS]
#include <hs/hs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/text_rules.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace engine = loomwick::engine;

struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The rules of one file type that search, with what the per-line way needs of each.
struct RuleSet {
  std::vector<engine::PreparedRule> rules;
  std::vector<std::uint64_t> neededBits;
};

struct InputFile {
  std::string bytes;
  std::vector<Line> lines;
  const RuleSet* rules = nullptr;
  std::string key;
};

// Lines end at CR LF, CR or LF, as the reader splits them.
std::vector<Line> splitIntoLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back({begin, i});
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size()) lines.push_back({begin, text.size()});
  return lines;
}

std::string_view lineOf(const InputFile& file, std::size_t index) {
  const Line& line = file.lines[index];
  return std::string_view(file.bytes).substr(line.begin, line.end - line.begin);
}

// What a way found: how many (line, rule) pairs, and a sum over them that differs when the pairs
// do.
struct Found {
  std::uint64_t pairs = 0;
  std::uint64_t sum = 0;
  void add(std::uint64_t file, std::uint64_t line, std::uint64_t rule) {
    ++pairs;
    std::uint64_t x = (file << 40) ^ (line << 8) ^ rule;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    sum += x;
  }
  bool operator==(const Found&) const = default;
};

class HyperscanSet {
 public:
  HyperscanSet(const RuleSet& set, bool multiByteOnly) {
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    for (std::size_t i = 0; i < set.rules.size(); ++i) {
      const engine::PreparedRule& rule = set.rules[i];
      if (multiByteOnly && rule.first.size() < 2) continue;
      texts.push_back(rule.first.data());
      lengths.push_back(rule.first.size());
      flags.push_back(rule.caseSensitive ? 0 : HS_FLAG_CASELESS);
      ids.push_back(static_cast<unsigned>(i));
    }
    if (texts.empty()) return;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(texts.data(),
                             flags.data(),
                             ids.data(),
                             lengths.data(),
                             static_cast<unsigned>(texts.size()),
                             HS_MODE_BLOCK,
                             nullptr,
                             &m_database,
                             &error) != HS_SUCCESS) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      hs_free_compile_error(error);
      throw std::runtime_error("Hyperscan cannot compile the rule texts: " + message);
    }
    if (hs_alloc_scratch(m_database, &m_scratch) != HS_SUCCESS) {
      throw std::runtime_error("Hyperscan cannot allocate its scratch space");
    }
  }
  ~HyperscanSet() {
    hs_free_scratch(m_scratch);
    hs_free_database(m_database);
  }
  HyperscanSet(const HyperscanSet&) = delete;
  HyperscanSet& operator=(const HyperscanSet&) = delete;

  // Adds each (line, rule) pair of `file` with a match inside the line.
  void find(const InputFile& file, std::uint64_t fileIndex, std::vector<std::uint64_t>& seen,
            Found& found) const {
    if (m_database == nullptr) return;
    if (file.bytes.size() > std::numeric_limits<unsigned>::max()) {
      throw std::runtime_error("a file is too long for one Hyperscan block scan");
    }
    seen.assign(file.lines.size(), 0);
    Scan scan{&file, &seen, 0};
    hs_scan(m_database,
            file.bytes.data(),
            static_cast<unsigned>(file.bytes.size()),
            0,
            m_scratch,
            &HyperscanSet::onMatch,
            &scan);
    for (std::size_t line = 0; line < seen.size(); ++line) {
      for (std::uint64_t rules = seen[line]; rules != 0; rules &= rules - 1) {
        found.add(fileIndex, line, static_cast<std::uint64_t>(__builtin_ctzll(rules)));
      }
    }
  }

 private:
  struct Scan {
    const InputFile* file;
    std::vector<std::uint64_t>* seen;
    std::size_t line;  // where the last match was: matches come in the order of their ends
  };

  static int onMatch(unsigned id, unsigned long long /*from*/, unsigned long long to,
                     unsigned /*flags*/, void* context) {
    Scan& scan = *static_cast<Scan*>(context);
    const std::vector<Line>& lines = scan.file->lines;
    const std::size_t start = to - scan.file->rules->rules[id].first.size();
    std::size_t line = scan.line;
    if (lines[line].begin > start) {
      line = static_cast<std::size_t>(
          std::upper_bound(lines.begin(),
                           lines.end(),
                           start,
                           [](std::size_t at, const Line& l) { return at < l.begin; }) -
          lines.begin() - 1);
    }
    while (line + 1 < lines.size() && lines[line + 1].begin <= start) ++line;
    scan.line = line;
    if (to <= lines[line].end) (*scan.seen)[line] |= std::uint64_t{1} << id;
    return 0;
  }

  hs_database_t* m_database = nullptr;
  hs_scratch_t* m_scratch = nullptr;
};

template <typename Way>
double medianMilliseconds(int rounds, Way&& way) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    way();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// Calls visit(file index, line index, line, rule set) for every line of every file, in order.
template <typename Visit>
void forEachLine(const std::vector<InputFile>& files, Visit&& visit) {
  for (std::uint64_t f = 0; f < files.size(); ++f) {
    for (std::uint64_t l = 0; l < files[f].lines.size(); ++l) {
      visit(f, l, lineOf(files[f], l), *files[f].rules);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: loomwick_match_floor RULES_DATABASE INPUT_FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 7;
  try {
    const engine::Rules rules = loomwick::store::loadRules(argv[1]);
    // Every rule's bytes are required before any line is summed up, as the converter does.
    engine::ByteClasses classes;
    std::map<std::string, RuleSet> sets;
    std::vector<InputFile> files;
    std::uint64_t bytes = 0;
    std::uint64_t lineCount = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[2])) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with('.') || !entry.is_regular_file()) continue;
      InputFile file;
      file.key = rules.fileTypeOf(name).ruleKey;
      file.bytes = loomwick::testing::readFile(entry.path());
      file.lines = splitIntoLines(file.bytes);
      bytes += file.bytes.size();
      lineCount += file.lines.size();
      if (!sets.contains(file.key)) {
        RuleSet& set = sets[file.key];
        for (engine::PreparedRule& rule : engine::prepareRules(rules, file.key)) {
          using Kind = engine::PreparedRule::Kind;
          if (rule.kind == Kind::HeaderLine || rule.kind == Kind::UnknownType) continue;
          // A line's rules are kept as bits of one word: past 64 rules the rest are left out.
          if (rule.first.empty() || set.rules.size() == 64) continue;
          set.neededBits.push_back(classes.require(rule.first, rule.caseSensitive));
          set.rules.push_back(rule);
        }
      }
      files.push_back(std::move(file));
    }
    classes.vectorise();
    for (InputFile& file : files) file.rules = &sets.at(file.key);

    Found perLine;
    const double perLineTime = medianMilliseconds(rounds, [&] {
      perLine = {};
      forEachLine(files,
                  [&](std::uint64_t f, std::uint64_t l, std::string_view line, const RuleSet& set) {
                    const std::uint64_t bits = classes.bits(line);
                    for (std::uint64_t r = 0; r < set.rules.size(); ++r) {
                      if ((bits & set.neededBits[r]) == set.neededBits[r] &&
                          set.rules[r].firstPattern.find(line, 0) != std::string_view::npos) {
                        perLine.add(f, l, r);
                      }
                    }
                  });
    });

    using CompiledSets = std::map<std::string, std::unique_ptr<HyperscanSet>>;
    auto compile = [&](bool multiByteOnly) {
      CompiledSets compiled;
      for (const auto& [key, set] : sets) {
        compiled[key] = std::make_unique<HyperscanSet>(set, multiByteOnly);
      }
      return compiled;
    };
    std::vector<std::uint64_t> seen;
    auto scanFiles = [&](const CompiledSets& compiled, Found& found) {
      for (std::uint64_t f = 0; f < files.size(); ++f) {
        compiled.at(files[f].key)->find(files[f], f, seen, found);
      }
    };
    const CompiledSets all = compile(false);
    const CompiledSets longer = compile(true);
    Found hyperscan;
    const double hyperscanTime = medianMilliseconds(rounds, [&] {
      hyperscan = {};
      scanFiles(all, hyperscan);
    });
    Found multiByte;
    const double multiByteTime = medianMilliseconds(rounds, [&] {
      multiByte = {};
      scanFiles(longer, multiByte);
    });

    // The byte summary alone, and with it deciding the one-byte texts (exactly, while each
    // required byte has a class of its own) beside Hyperscan for the longer ones.
    // Written where the compiler must keep it, so that the summaries are not left out.
    volatile std::uint64_t summarySeen = 0;
    const double summaryTime = medianMilliseconds(rounds, [&] {
      std::uint64_t bitsSeen = 0;
      forEachLine(files, [&](std::uint64_t, std::uint64_t, std::string_view line, const RuleSet&) {
        bitsSeen |= classes.bits(line);
      });
      summarySeen = summarySeen | bitsSeen;
    });
    Found hybrid;
    const double hybridTime = medianMilliseconds(rounds, [&] {
      hybrid = {};
      forEachLine(files,
                  [&](std::uint64_t f, std::uint64_t l, std::string_view line, const RuleSet& set) {
                    const std::uint64_t bits = classes.bits(line);
                    for (std::uint64_t r = 0; r < set.rules.size(); ++r) {
                      if (set.rules[r].first.size() == 1 &&
                          (bits & set.neededBits[r]) == set.neededBits[r]) {
                        hybrid.add(f, l, r);
                      }
                    }
                  });
      scanFiles(longer, hybrid);
    });

    const double megabytes = static_cast<double>(bytes) / 1e6;
    std::printf("%zu files, %.1f MB, %llu lines; one thread, median of %d rounds\n",
                files.size(),
                megabytes,
                static_cast<unsigned long long>(lineCount),
                rounds);
    auto row = [&](const char* way, double ms, const Found* found) {
      std::printf("%-46s %6.1f ms %6.0f MB/s", way, ms, megabytes / (ms / 1000));
      if (found != nullptr) {
        std::printf(" %7llu (line, rule) pairs", static_cast<unsigned long long>(found->pairs));
      }
      std::printf("\n");
    };
    row("per line (byte summary, then search)", perLineTime, &perLine);
    row("Hyperscan, whole files", hyperscanTime, &hyperscan);
    row("Hyperscan, texts of two bytes or more", multiByteTime, &multiByte);
    row("byte summary alone", summaryTime, nullptr);
    row("byte summary for one byte, Hyperscan the rest", hybridTime, &hybrid);
    if (!(perLine == hyperscan) || !(perLine == hybrid)) {
      std::fprintf(stderr, "loomwick_match_floor: the ways found different pairs\n");
      return 1;
    }
    std::printf("per line, Hyperscan and the two together found the same pairs\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loomwick_match_floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
