#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "loomwick/engine/names.h"
#include "loomwick/engine/rules.h"

// One run of the site builder: a folder of text files in, one page per file and an index page out.
namespace loomwick::engine {

inline constexpr std::string_view kMissingPathMessage =
    "You must specify both an input and output path";
inline constexpr std::string_view kSameFolderMessage =
    "The output folder must not be the input folder";
inline constexpr std::string_view kErrorConditionMessage = "Error condition";
inline constexpr std::string_view kCreatingIndexText = "Creating index file...";
inline constexpr std::string_view kFinishedText = "Finished processing files";

enum class MessageKind {
  Usage,           // the session text was refused; nothing was read or written
  Error,           // something could not be done (a file, the index, the rules database)
  Warning,         // done, but the user may lose something (a page-name clash, an abandoned rule)
  ErrorCondition,  // a rule with an unknown Type; the line passed it unchanged
};

struct RunMessage {
  MessageKind kind = MessageKind::Error;
  std::string text;     // shown as is, e.g. "Error condition"
  std::string detail;   // extra words for a log line, e.g. "constraint row 7 has Type 9"
  std::string file;     // the input file name it concerns, or empty
  std::int64_t line = 0;  // 1-based input line it concerns, or 0
};

// Receives what a run reports. Calls are made on the thread that runs runSession, in order.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void progress(std::string_view /*text*/) {}
  // The run goes on when this returns, so a front end may wait here for the user.
  virtual void message(const RunMessage& /*message*/) {}
};

enum class RunOutcome {
  Completed,  // every file was tried and the index attempted; see the counts for failures
  Refused,    // the session text was refused (a Usage message was sent)
  Failed,     // could not start: input folder or rules database unusable (an Error was sent)
  Stopped,    // the stop token fired; finished pages stay, nothing half-written is left
};

struct RunReport {
  RunOutcome outcome = RunOutcome::Completed;
  std::size_t filesListed = 0;
  std::size_t pagesWritten = 0;
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t errorConditions = 0;
  std::filesystem::path indexPage;  // empty when no index page was written
};

struct RunOptions {
  // Called once, after the session text and the input folder have passed and before anything is
  // written. May throw loomwick::Error (reported as an Error; the run then fails).
  std::function<Rules()> loadRules;
  // Files converted at the same time; 0 means one per core. Output is the same for any value.
  unsigned jobs = 1;
  char separator = kNativeSeparator;
};

RunReport runSession(std::string_view sessionText,
                     const RunOptions& options,
                     RunObserver& observer,
                     std::stop_token stop = {});

}  // namespace loomwick::engine
