#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/rules.h"
#include "loomwick/engine/run_observer.h"

// What the rules do, shown without writing anything: one rule on one line, or one file's page.
namespace loomwick::engine {

// One line that one rule changed.
struct RuleTraceStep {
  std::int64_t lineNumber = 0;     // 1-based input line
  std::int64_t constraintRow = 0;  // 1-based Constraints row in table order
  ConstraintKind kind = ConstraintKind::SearchAndReplace;
  std::string before;
  std::string after;
};

struct PagePreview {
  std::string pageName;              // the page file name a run would write
  std::string html;                  // the page's bytes, as a run would write them
  std::string title;                 // the page's title in the index, as a run would list it
  std::vector<RuleTraceStep> trace;  // in line order, then rule order
  std::vector<RunMessage> messages;  // what a run would report for this file
};

// The kind's name as the trace shows it: "SearchAndReplace", "RemoveBlocks", "ReplaceFormatting"
// or "IdentifyHeaderLines".
[[nodiscard]] std::string_view constraintKindName(ConstraintKind kind);

// The line `rule` makes of `line`, by the same code a run uses (with its trimming and "(EOL)"
// handling). A rule whose Type is not 1 to 4 leaves the line as it is.
[[nodiscard]] std::string applyRule(const Constraint& rule, std::string_view line);

// One change that one rule made to a sample line.
struct LineChange {
  std::int64_t constraintRow = 0;  // 1-based Constraints row in table order
  std::string before;
  std::string after;
};

// What a run makes of one line of a file whose rules are those of `fileType` (a FileType as a
// Constraints row holds it): the line as the first rule meets it (escaped under EscapeText=yes,
// but for the Markdown files of MarkdownTypes, whose lines the rules meet as written),
// each rule's change in table order, and the line the last rule leaves.
struct LineTrial {
  std::string line;
  std::vector<LineChange> changes;
  std::string result;
};
[[nodiscard]] LineTrial tryRulesOnLine(const Rules& rules, std::string_view fileType,
                                       std::string_view line);

// Why a Constraints row with this FileType meets no file, in words; nullopt when files of some
// name meet it.
[[nodiscard]] std::optional<std::string> whyRuleMeetsNoFile(const Rules& rules,
                                                            std::string_view fileType);

// The page `file` would become under `rules`, whether or not it lies in the input folder.
// `inputFolderText` is the session's input folder as a run holds it (ending in the separator),
// used where a run uses it: the title of a page without a title line. Throws loomwick::Error when
// the file cannot be read.
[[nodiscard]] PagePreview previewPage(const std::filesystem::path& file, const Rules& rules,
                                      std::string_view inputFolderText);

// Where a streamed preview goes, each as it is made, so that memory stays within a few lines
// however long the file: the page's bytes in order, each message, each trace step (none are
// made when `trace` is not set).
struct PreviewStreams {
  std::function<void(std::string_view)> page;
  std::function<void(RunMessage)> message;
  std::function<void(RuleTraceStep)> trace;
};

// The page of previewPage, given out as it is made; returns its title.
std::string streamPreview(const std::filesystem::path& file, const Rules& rules,
                          std::string_view inputFolderText, const PreviewStreams& out);

}  // namespace loomwick::engine
