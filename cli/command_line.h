#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "loomwick/engine/session_text.h"

// What loomwick-cli was asked to do, read from its arguments.
namespace loomwick::cli {

// The run's two folders, either as one "input folder,output folder" text (the words of the
// command line joined by single spaces) or as two separate paths, which may hold commas.
using SessionSource = std::variant<std::string, engine::SessionFolders>;

// Two files named by one option, in the order the option takes them.
struct FilePair {
  std::filesystem::path from;
  std::filesystem::path to;
};

struct Options {
  std::optional<std::filesystem::path> rules;  // a rules database, or TOML text by its ".toml"
  bool userRules = false;                      // the user's own rules database, in place of rules
  std::optional<std::filesystem::path> initRules;
  std::optional<FilePair> exportRules;  // database, then TOML file ("-": standard output)
  bool force = false;                   // with exportRules: replace an existing file
  std::optional<FilePair> importRules;  // TOML file, then database
  std::optional<std::filesystem::path> preview;
  bool trace = false;
  bool checkLinks = false;
  unsigned jobs = 0;  // 0: one per core
  bool quiet = false;
  bool clean = false;
  bool incremental = false;
  bool dryRun = false;
  bool watch = false;  // run again, incrementally, after each change to the input or the rules
  // watch, and serve the output folder over HTTP meanwhile
  bool serve = false;
  std::optional<std::uint16_t> port;  // with serve; nullopt: the first free one from 8080
  std::string bind = "127.0.0.1";     // with serve
  bool json = false;  // with dryRun: the plan and the messages as JSON lines on stdout
  bool help = false;
  bool version = false;
  bool strict = false;       // any warning or "Error condition" makes the run fail
  bool allMessages = false;  // every "Error condition" line, not the first few per rule and file
  bool starter = false;      // with initRules: the starter rows
  // --set ID=VALUE, in order: site options that override the rules database for this run.
  std::vector<std::pair<std::string, std::string>> siteOptions;
  SessionSource session;
};

// A command line that cannot be followed; the text says why, without the program's name.
struct UsageError {
  std::string text;
};

// Throws UsageError.
[[nodiscard]] Options parseCommandLine(int argc, const char* const* argv);

// The --help text: synopsis, options and exit statuses, all from the parser's own definitions.
[[nodiscard]] std::string helpText();

// The synopsis lines alone, shown under a usage error.
[[nodiscard]] std::string usageText();

}  // namespace loomwick::cli
