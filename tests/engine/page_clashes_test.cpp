#include "loomwick/engine/detail/page_clashes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace loomwick::engine {
namespace {

constexpr std::uint32_t kNone = PageClashes::kNone;

struct ClashCase {
  const char* label;
  std::vector<std::string> pageNames;  // of files 0, 1, ...
  std::string reserved;
  std::vector<std::uint32_t> written;   // the files whose pages are written, in that order
  std::vector<std::uint32_t> replaced;  // what each write replaced
  std::vector<bool> shared;             // per file
  std::uint32_t reservedHolder;
};

void PrintTo(const ClashCase& row, std::ostream* out) { *out << row.label; }

const ClashCase kClashCases[] = {
    {"no_clash",
     {"a.htm", "b.htm", "c.htm"},
     "index.htm",
     {0, 1, 2},
     {kNone, kNone, kNone},
     {false, false, false},
     kNone},
    {"each_later_page_replaces_the_one_before",
     {"x.htm", "y.htm", "x.htm", "x.htm"},
     "index.htm",
     {0, 1, 2, 3},
     {kNone, kNone, 0, 2},
     {true, false, true, true},
     kNone},
    // A file whose page was never written (its conversion failed) is replaced by no one.
    {"a_failed_file_is_skipped",
     {"x.htm", "x.htm", "x.htm"},
     "index.htm",
     {0, 2},
     {kNone, 0},
     {true, true, true},
     kNone},
    {"the_first_written_replaces_nothing",
     {"x.htm", "x.htm"},
     "index.htm",
     {1},
     {kNone},
     {true, true},
     kNone},
    // The index page name is followed even when one file alone has it.
    {"the_reserved_name_alone",
     {"a.htm", "index.htm", "b.htm"},
     "index.htm",
     {0, 1, 2},
     {kNone, kNone, kNone},
     {false, false, false},
     1},
    {"the_reserved_name_shared",
     {"index.htm", "a.htm", "index.htm"},
     "index.htm",
     {0, 1, 2},
     {kNone, kNone, 0},
     {true, false, true},
     2},
    {"the_reserved_name_never_written",
     {"index.htm", "a.htm"},
     "index.htm",
     {1},
     {kNone},
     {false, false},
     kNone},
    // Names are compared as bytes: case and a prefix make other names.
    {"exact_bytes",
     {"X.htm", "x.htm", "x.htm.htm", "x.htm"},
     "",
     {0, 1, 2, 3},
     {kNone, kNone, kNone, 1},
     {false, true, false, true},
     kNone},
    {"empty_folder", {}, "index.htm", {}, {}, {}, kNone},
};

class PageNameClashes : public ::testing::TestWithParam<ClashCase> {};

TEST_P(PageNameClashes, NameTheFileWhosePageIsReplaced) {
  const ClashCase& row = GetParam();
  PageClashes clashes(
      row.pageNames.size(),
      [&row](std::uint32_t file) { return std::string_view(row.pageNames[file]); },
      row.reserved);
  for (std::uint32_t file = 0; file < row.shared.size(); ++file) {
    EXPECT_EQ(clashes.isShared(file), row.shared[file]) << "file " << file;
  }
  std::vector<std::uint32_t> replaced;
  for (const std::uint32_t file : row.written) replaced.push_back(clashes.write(file));
  EXPECT_EQ(replaced, row.replaced);
  EXPECT_EQ(clashes.holderOfReserved(), row.reservedHolder);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageNameClashes, ::testing::ValuesIn(kClashCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
