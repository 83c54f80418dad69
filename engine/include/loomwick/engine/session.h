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

// What a dry run found for one input file.
struct PlannedPage {
  std::string input;     // the input file's name
  std::string page;      // the page's file name
  std::string fileType;  // the file-type key
  std::string group;     // the index group; empty when the type has none
  std::string title;
  bool operator==(const PlannedPage&) const = default;
};

struct RunReport {
  RunOutcome outcome = RunOutcome::Completed;
  std::size_t filesListed = 0;
  std::size_t pagesWritten = 0;          // files converted into a page, reused pages included
  std::size_t pagesReplaced = 0;         // pages replaced by a later file with the same page name
  std::size_t pagesReplacedByIndex = 0;  // files whose page name an index page took
  std::size_t pagesReused = 0;           // by RunOptions::incremental
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t errorConditions = 0;
  std::size_t binaryCopied = 0;           // binary files copied as they are (Binary=copy)
  std::size_t binarySkipped = 0;          // binary files left out (Binary=skip)
  std::filesystem::path indexPage;        // empty when no index page was written
  std::vector<std::string> removedPages;  // by RunOptions::clean, in name order
  // By RunOptions::dryRun: each file that would get a page, in file order, and the index page's
  // name (empty when the setting is refused).
  std::vector<PlannedPage> plannedPages;
  std::string plannedIndexPage;
};

struct RunOptions {
  // Called once, after the session text and the input folder have passed and before anything is
  // written. May throw loomwick::Error (reported as an Error; the run then fails).
  std::function<Rules()> loadRules;
  // The rules file the rules come from, when they come from one: where it lies in the input
  // folder, the companions SQLite keeps beside it (its name with "-wal", "-shm" or "-journal")
  // come and go with any reader, and are no input.
  std::filesystem::path rulesFile;
  // How the user stops a run ("Ctrl-C"), told when a run has waited long for another run's lock
  // on the output folder; empty: not told.
  std::string howToStop;
  // Files converted at the same time; 0 means one per core. Output is the same for any value.
  unsigned jobs = 1;
  char separator = kNativeSeparator;
  // Of the "Error condition" lines of one rule in one file, how many are reported one by one;
  // the rest come as one message counting them. The default reports every one.
  std::uint64_t errorConditionsShown = UINT64_MAX;
  // After the run, a Notice for each Constraints row that changed no line (see ruleDescription).
  bool listUnchangingRules = false;
  // Record the pages and the index page written in the output folder's hidden manifest.
  bool keepManifest = false;
  // After a run that finished without errors, remove the pages that the previous manifest lists
  // and this run did not write (files changed since they were written stay). Keeps the manifest.
  bool clean = false;
  // Take as it is each page that the manifest shows was made from its input file as it is now,
  // under the same rules and input folder text, and has not changed since; the output is the
  // same as a full run's. Keeps the manifest.
  bool incremental = false;
  // Do everything but write: convert each file without keeping the page, and report what would
  // be written (RunReport::plannedPages), with the messages a real run gives. The output folder
  // is neither created nor touched; no manifest is read or written.
  bool dryRun = false;
};

// Runs on the two folders (each ending in `options.separator`).
RunReport runSession(const SessionFolders& folders, const RunOptions& options,
                     RunObserver& observer, std::stop_token stop = {});

// Splits the session text with splitSessionText first; without both folders, sends the Usage
// message kMissingPathMessage and touches nothing.
RunReport runSession(std::string_view sessionText, const RunOptions& options, RunObserver& observer,
                     std::stop_token stop = {});

}  // namespace loomwick::engine
