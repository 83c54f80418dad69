/*
 * Builds the one-line summary of a run from its RunReport. It gives pages converted and reused,
 * pages replaced and why, the index page, and counts of errors, warnings and error conditions.
 */
#include "loomwick/engine/run_summary.h"

#include <algorithm>
#include <string_view>

#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

// Singular only for exactly 1, so zero reads "0 errors".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

// The pages a run left on disk, with why some of its files have no page of their own.
std::string pagesText(const RunReport& report) {
  // Pages left are those written minus those replaced, floored at zero. Example: written 10,
  // replaced 2, replaced by index 1 gives "7 pages (2 replaced by a later file with the same page
  // name, 1 replaced by the index page; set PageNames to full…)".
  const std::size_t files = report.pagesWritten;
  const std::size_t gone = report.pagesReplaced + report.pagesReplacedByIndex;
  std::string text = counted(files - std::min(files, gone), "page", "pages");
  if (gone == 0) return text;
  text += " (";
  if (report.pagesReplaced > 0) {
    text +=
        groupedNumber(report.pagesReplaced) + " replaced by a later file with the same page name";
    if (report.pagesReplacedByIndex > 0) text += ", ";
  }
  if (report.pagesReplacedByIndex > 0) {
    text += groupedNumber(report.pagesReplacedByIndex) + " replaced by the index page";
  }
  if (report.pagesReplaced > 0) text += "; set PageNames to full to give each file its own page";
  return text + ")";
}

}  // namespace

std::string runSummaryText(const RunReport& report) {
  const std::size_t files = report.pagesWritten;
  std::string text;
  // Example: 10 pages written, 4 reused reads "6 converted, 4 unchanged: 10 files into …".
  if (report.pagesReused == 0) {
    text = counted(files, "file", "files") + " converted into " + pagesText(report);
  } else {
    // A re-run names what it took as it was, so that "converted" counts only the work done.
    text = groupedNumber(files - std::min(files, report.pagesReused)) + " converted, " +
           groupedNumber(report.pagesReused) + " unchanged: " + counted(files, "file", "files") +
           " into " + pagesText(report);
  }
  text += "; index page: ";
  text += report.indexPage.empty() ? std::string("not written") : report.indexPage.string();
  text += "; " + counted(report.errors, "error", "errors");
  // Warnings and error conditions are named only when present; errors are always named.
  if (report.warnings > 0) text += ", " + counted(report.warnings, "warning", "warnings");
  if (report.errorConditions > 0) {
    text += ", " + counted(report.errorConditions, "error condition", "error conditions");
  }
  return text;
}

}  // namespace loomwick::engine
