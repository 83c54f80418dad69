#include "loomwick/engine/detail/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
using loomwick::engine::AtomicFileWriter;
using loomwick::engine::copyShort;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

struct ReplaceCase {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& page)> before;
  bool keptAsItWas;  // the same file (inode) is there afterwards
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class CommitOverAnExistingFile : public ::testing::TestWithParam<ReplaceCase> {};

// What commit() leaves where a file of the page's name already is: the new bytes always, and the
// old file itself only when it is a regular file of no other name holding those very bytes.
TEST_P(CommitOverAnExistingFile, LeavesThePageBytesAndNothingElse) {
  const ReplaceCase& c = GetParam();
  TemporaryFolder folder;
  const fs::path page = folder / "lwa.htm";
  c.before(folder.path(), page);
  const struct stat old = statusOf(page);

  AtomicFileWriter writer(page);
  writer.append("<HTML>\r\nsame page\r\n</HTML>\r\n");
  writer.commit();

  EXPECT_EQ(readFile(page), "<HTML>\r\nsame page\r\n</HTML>\r\n");
  const struct stat now = statusOf(page);
  EXPECT_TRUE(S_ISREG(now.st_mode));
  EXPECT_EQ(now.st_ino == old.st_ino, c.keptAsItWas);
  if (c.keptAsItWas) {
    EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
  }
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "lwa.htm" || name == "other.htm" || name == "target.htm") << name;
  }
}

const std::string kSame = "<HTML>\r\nsame page\r\n</HTML>\r\n";

INSTANTIATE_TEST_SUITE_P(
    FileWriter, CommitOverAnExistingFile,
    ::testing::Values(
        ReplaceCase{"same_bytes",
                    [](const fs::path&, const fs::path& page) { writeFile(page, kSame); },
                    true},
        ReplaceCase{"same_size_other_bytes",
                    [](const fs::path&, const fs::path& page) {
                      writeFile(page, "<HTML>\r\nsame pagE\r\n</HTML>\r\n");
                    },
                    false},
        ReplaceCase{"longer",
                    [](const fs::path&, const fs::path& page) { writeFile(page, kSame + "x"); },
                    false},
        ReplaceCase{
            "empty", [](const fs::path&, const fs::path& page) { writeFile(page, ""); }, false},
        ReplaceCase{"same_bytes_through_a_link",
                    [](const fs::path& folder, const fs::path& page) {
                      writeFile(folder / "target.htm", kSame);
                      fs::create_symlink("target.htm", page);
                    },
                    false},
        ReplaceCase{"same_bytes_under_a_second_name",
                    [](const fs::path& folder, const fs::path& page) {
                      writeFile(page, kSame);
                      fs::create_hard_link(page, folder / "other.htm");
                    },
                    false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& param) {
      return std::string(param.param.name);
    });

// A longer page than one read of the comparison, differing only in its last byte.
TEST(CommitOverAnExistingFile, ComparesEveryByteOfALongPage) {
  TemporaryFolder folder;
  const fs::path page = folder / "lwa.htm";
  std::string bytes(100000, 'a');
  writeFile(page, bytes + "b");
  const ino_t old = statusOf(page).st_ino;
  AtomicFileWriter writer(page);
  writer.append(bytes + "c");
  writer.commit();
  EXPECT_EQ(readFile(page), bytes + "c");
  EXPECT_NE(statusOf(page).st_ino, old);
}

// Each way of naming the file a folder may force on a run's writers (linking the unnamed file by
// its descriptor, through /proc, or a named temporary file) gives the same file: new, over an old
// one, and refused where commitNew() finds one. Nothing temporary is left in the folder.
TEST(WriteFallbacks, EveryWayOfNamingTheFileGivesTheSameResult) {
  struct Way {
    bool linksByDescriptor;
    bool unnamedFiles;
  };
  for (const Way way : {Way{true, true}, Way{false, true}, Way{true, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "by descriptor " << way.linksByDescriptor << ", unnamed " << way.unnamedFiles);
    TemporaryFolder folder;
    loomwick::engine::WriteFallbacks fallbacks;
    fallbacks.linksByDescriptor = way.linksByDescriptor;
    fallbacks.unnamedFiles = way.unnamedFiles;
    const fs::path page = folder / "lwa.htm";
    for (const char* bytes : {"first", "second"}) {
      AtomicFileWriter writer(page, nullptr, &fallbacks);
      writer.append(bytes);
      writer.commit();
      EXPECT_EQ(readFile(page), bytes);
    }
    AtomicFileWriter refused(page, nullptr, &fallbacks);
    refused.append("third");
    EXPECT_FALSE(refused.commitNew());
    EXPECT_EQ(readFile(page), "second");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, 1U);
  }
}

// Lines of every length a page writer copies by hand, and past it, with end-of-line texts of
// every short length, under both line ends: each size class of the copy meets its edges, and
// nothing beyond the line is written over.
TEST(PageLines, EveryLengthOfLineAndTailIsWrittenExactly) {
  using loomwick::engine::LineEnding;
  for (const LineEnding ending : {LineEnding::CrLf, LineEnding::Lf}) {
    TemporaryFolder folder;
    const fs::path page = folder / "lwlines.htm";
    const std::string lineEnd = ending == LineEnding::Lf ? "\n" : "\r\n";
    std::string expected;
    {
      AtomicFileWriter writer(page);
      writer.setLineEnding(ending);
      for (std::size_t length = 0; length <= 140; ++length) {
        std::string line(length, ' ');
        for (std::size_t i = 0; i < length; ++i)
          line[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        const std::string tail = std::string("<BR>/<P>").substr(0, length % 9);
        writer.appendLine(line, tail);
        expected += line + tail + lineEnd;
        if (length % 10 == 0) {
          writer.append(line);
          writer.endLine();
          expected += line + lineEnd;
        }
      }
      writer.commit();
    }
    EXPECT_EQ(readFile(page), expected) << "LF alone: " << (ending == LineEnding::Lf);
  }
}

// The copy alone: exact bytes for every length, and the bytes after them left as they were.
TEST(PageLines, ShortCopiesWriteOnlyTheirBytes) {
  std::string source(200, ' ');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i % 26);
  for (std::size_t length = 0; length <= source.size(); ++length) {
    std::string target(source.size() + 16, '#');
    copyShort(target.data(), std::string_view(source).substr(0, length));
    EXPECT_EQ(target.substr(0, length), source.substr(0, length)) << length;
    EXPECT_EQ(target.substr(length), std::string(target.size() - length, '#')) << length;
  }
}

}  // namespace
