#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/rules.h"
#include "loomwick/engine/run_observer.h"
#include "loomwick/engine/session_text.h"

// One run of the site builder: a folder of text files in, one page per file and an index page out.
namespace loomwick::engine {

inline constexpr std::string_view kMissingPathMessage =
    "You must specify both an input and output path";
inline constexpr std::string_view kSameFolderMessage =
    "The output folder must not be the input folder";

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
  std::filesystem::path indexPage;        // empty when no index page was written
  std::vector<std::string> removedPages;  // by RunOptions::clean, in name order
};

struct RunOptions {
  // Called once, after the session text and the input folder have passed and before anything is
  // written. May throw loomwick::Error (reported as an Error; the run then fails).
  std::function<Rules()> loadRules;
  // Files converted at the same time; 0 means one per core. Output is the same for any value.
  unsigned jobs = 1;
  char separator = kNativeSeparator;
  // Record the pages and the index page written in the output folder's hidden manifest.
  bool keepManifest = false;
  // After a run that finished without errors, remove the pages that the previous manifest lists
  // and this run did not write (files changed since they were written stay). Keeps the manifest.
  bool clean = false;
};

// Runs on the two folders (each ending in `options.separator`).
RunReport runSession(const SessionFolders& folders, const RunOptions& options,
                     RunObserver& observer, std::stop_token stop = {});

// Splits the session text with splitSessionText first; without both folders, sends the Usage
// message kMissingPathMessage and touches nothing.
RunReport runSession(std::string_view sessionText, const RunOptions& options, RunObserver& observer,
                     std::stop_token stop = {});

}  // namespace loomwick::engine
