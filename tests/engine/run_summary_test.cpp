/*
 * Checks that runSummaryText turns a RunReport into the one-line text that ends a run, with one
 * table row per case. The helpers build a report: report sets the page counts and a fixed index
 * page path, withMessages adds the message counts, and withoutIndex clears the path. Each row runs
 * through one parameterized test, named by its label.
 */
#include "loomwick/engine/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace loomwick::engine {
namespace {

struct SummaryCase {
  std::string_view label;
  RunReport report;
  std::string_view expected;
};

// Going by the table, the pages shown are files minus both replaced counts: report(4, 0, 1, 1)
// reads "4 files converted into 2 pages". The converted count is files minus reused: report(1204,
// 1203) gives "1 converted".
RunReport report(std::size_t files, std::size_t reused = 0, std::size_t replaced = 0,
                 std::size_t byIndex = 0) {
  RunReport r;
  r.pagesWritten = files;
  r.pagesReused = reused;
  r.pagesReplaced = replaced;
  r.pagesReplacedByIndex = byIndex;
  r.indexPage = "site/index.html";
  return r;
}

// Takes and returns the report by value, so it can wrap report() or withoutIndex() in a single
// expression.
RunReport withMessages(RunReport r, std::size_t errors, std::size_t warnings,
                       std::size_t errorConditions) {
  r.errors = errors;
  r.warnings = warnings;
  r.errorConditions = errorConditions;
  return r;
}

// An empty indexPage is what the summary words as "index page: not written".
RunReport withoutIndex(RunReport r) {
  r.indexPage.clear();
  return r;
}

// Add a row, not a new TEST.
const SummaryCase kSummaries[] = {
    {"full_run",
     report(3),
     "3 files converted into 3 pages; index page: site/index.html; 0 errors"},
    {"one_file", report(1), "1 file converted into 1 page; index page: site/index.html; 0 errors"},
    {"empty_folder",
     report(0),
     "0 files converted into 0 pages; index page: site/index.html; 0 errors"},
    {"nothing_changed",
     report(13, 13),
     "0 converted, 13 unchanged: 13 files into 13 pages; index page: site/index.html; 0 errors"},
    {"one_changed",
     report(1204, 1203),
     "1 converted, 1,203 unchanged: 1,204 files into 1,204 pages; index page: site/index.html; "
     "0 errors"},
    {"clashes",
     report(427, 0, 210),
     "427 files converted into 217 pages (210 replaced by a later file with the same page name; "
     "set PageNames to full to give each file its own page); index page: site/index.html; "
     "0 errors"},
    {"index_took_a_page",
     report(3, 0, 0, 1),
     "3 files converted into 2 pages (1 replaced by the index page); index page: "
     "site/index.html; 0 errors"},
    {"clashes_and_index",
     report(4, 0, 1, 1),
     "4 files converted into 2 pages (1 replaced by a later file with the same page name, 1 "
     "replaced by the index page; set PageNames to full to give each file its own page); index "
     "page: site/index.html; 0 errors"},
    {"warnings",
     withMessages(report(9), 0, 9, 0),
     "9 files converted into 9 pages; index page: site/index.html; 0 errors, 9 warnings"},
    {"every_kind",
     withMessages(report(2), 1, 1, 6675),
     "2 files converted into 2 pages; index page: site/index.html; 1 error, 1 warning, 6,675 "
     "error conditions"},
    {"index_not_written",
     withMessages(withoutIndex(report(2)), 1, 0, 0),
     "2 files converted into 2 pages; index page: not written; 1 error"},
};

class RunSummary : public ::testing::TestWithParam<SummaryCase> {};

// Compares the whole string, so any change in wording, separators or thousands grouping ("1,203")
// shows up here.
TEST_P(RunSummary, SaysWhatIsOnDisk) {
  const SummaryCase& c = GetParam();
  EXPECT_EQ(runSummaryText(c.report), c.expected);
}

// The label becomes the test name, so each label must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Summary, RunSummary, ::testing::ValuesIn(kSummaries),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
