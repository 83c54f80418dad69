// Input files whose size, as the file system reports it, is not what a read gives: files under
// /proc that say 0 bytes, and files that grow while they are read. Each is read to its real end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/detail/line_reader.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

void appendTo(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct SizeCase {
  const char* label;
  // Makes the file to read in `folder` and returns its path.
  std::function<fs::path(const fs::path& folder)> make;
  // Runs after the reader has handed out its first line.
  std::function<void(const fs::path& file)> afterFirstLine;
};

std::string bigText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of a growing file\r\n";
  return text;
}

const SizeCase kSizeCases[] = {
    {"proc_file_says_zero_bytes",
     [](const fs::path& folder) {
       fs::create_symlink("/proc/self/mountinfo", folder / "mounts.txt");
       return folder / "mounts.txt";
     },
     nullptr},
    {"grows_after_open",
     [](const fs::path& folder) {
       writeFile(folder / "log.txt", "first\r\n");
       return folder / "log.txt";
     },
     [](const fs::path& file) { appendTo(file, "second\r\nthird"); }},
    {"grows_by_more_than_a_read",
     [](const fs::path& folder) {
       writeFile(folder / "log.txt", "first\r\n");
       return folder / "log.txt";
     },
     [](const fs::path& file) { appendTo(file, bigText(40000)); }},
};

void PrintTo(const SizeCase& row, std::ostream* out) { *out << row.label; }

class InputSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InputSize, ReadsToTheRealEnd) {
  TemporaryFolder folder;
  const fs::path file = GetParam().make(folder.path());
  std::vector<std::string> lines;
  {
    FileLineReader reader(file);
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    lines.emplace_back(line);
    if (GetParam().afterFirstLine) GetParam().afterFirstLine(file);
    while (reader.next(line)) lines.emplace_back(line);
  }
  // What a plain read of the whole file gives now; /proc files are made afresh on each open, so
  // the one read here is compared by its line count.
  const std::vector<std::string> expected = splitLines(readFile(file), true);
  if (fs::is_symlink(file)) {
    EXPECT_EQ(lines.size(), expected.size());
  } else {
    EXPECT_EQ(lines, expected);
  }
  EXPECT_GT(lines.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, InputSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
