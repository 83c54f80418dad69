/*
 * Checks the two ways the engine confines a relative path to a folder. isPathBeneath is expected
 * to accept a name only when it is relative and every slash-separated part is plain, nonempty and
 * no longer than NAME_MAX. PathBeneath walks a path under an open folder descriptor, either with
 * openat2 or part by part, and stops at the last folder and the final name. Each table row becomes
 * its own parameterised case. The walk fixture builds a small tree with links and runs the same
 * cases for both walk kinds, expecting an errno code and a descriptor of -1 on failure.
 */
#include "loomwick/engine/detail/path_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// One table row: label names the generated test, and beneath is the result isPathBeneath must
// give.
struct NameCase {
  std::string_view label;
  std::string path;  // owned: some cases are made at start-up and must outlive the table's line
  bool beneath;
};

// Only a whole part equal to "." or ".." is refused, so "..a/b..c/..." passes. The NUL row passes
// length 13 so the NUL and the text after it stay in the string, which a plain char pointer would
// cut off.
const NameCase kNames[] = {
    {"page", "lwa.htm", true},
    {"page_in_subfolders", "guide/part/intro.txt.html", true},
    {"dots_inside_a_part", "..a/b..c/...", true},
    {"parent", "../victim.txt", false},
    {"parent_inside", "guide/../../victim.txt", false},
    {"parent_alone", "..", false},
    {"current", "./lwa.htm", false},
    {"current_inside", "guide/./lwa.htm", false},
    {"absolute", "/etc/passwd", false},
    {"empty", "", false},
    {"empty_part", "guide//lwa.htm", false},
    {"trailing_slash", "guide/", false},
    {"nul_byte", std::string("lwa.htm\0/../x", 13), false},
    {"part_too_long", std::string(NAME_MAX + 1, 'a'), false},
};

class PathNames : public ::testing::TestWithParam<NameCase> {};
TEST_P(PathNames, AreBeneathOnlyWhenRelativeWithPlainParts) {
  EXPECT_EQ(isPathBeneath(GetParam().path), GetParam().beneath);
}
// The label becomes the test's name, so labels must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Paths, PathNames, ::testing::ValuesIn(kNames),
                         [](const auto& row) { return std::string(row.param.label); });

// A site folder with a real subfolder, links on the way (to a folder outside, to one inside, to
// nothing) and a file where a folder is expected; each walk must reach the real files only.
class PathWalk : public ::testing::TestWithParam<PathBeneath::Walk> {
 protected:
  // Each link, whatever it points at (outside, inside or nothing), is expected to end a walk with
  // ELOOP.
  void SetUp() override {
    fs::create_directories(m_site / "d" / "e");
    writeFile(m_site / "d" / "e" / "f.txt", "f");
    writeFile(m_site / "file.txt", "x");
    writeFile(m_outside / "x", "outside");
    fs::create_directory_symlink(m_outside.path(), m_site / "link");
    fs::create_directory_symlink(m_site / "d" / "e", m_site / "d" / "inlink");
    fs::create_symlink(m_site / "nowhere", m_site / "d" / "dangling");
    // O_PATH is enough for the descriptor to serve as the base of the *at calls the walk makes.
    m_fd = ::open(m_site.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override {
    // m_fd stays -1 when SetUp failed before opening, so only a real descriptor is closed.
    if (m_fd >= 0) ::close(m_fd);
  }

  TemporaryFolder m_site;
  TemporaryFolder m_outside;
  int m_fd = -1;
};

TEST_P(PathWalk, ReachesFilesBeneathAndNeverThroughALink) {
  const struct {
    std::string_view path;
    int error;  // 0: reached
  } cases[] = {
      {"file.txt", 0},
      {"d/e/f.txt", 0},
      {"link/x", ELOOP},
      {"d/inlink/f.txt", ELOOP},
      {"d/dangling/x", ELOOP},
      {"file.txt/x", ENOTDIR},
      {"missing/x", ENOENT},
      {"../x", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // A fresh walk for each case, all from the same folder descriptor.
    const PathBeneath path(m_fd, c.path, GetParam());
    EXPECT_EQ(path.error(), c.error);
    if (c.error != 0) {
      EXPECT_EQ(path.folderFd(), -1);
      continue;
    }
    ASSERT_GE(path.folderFd(), 0);
    // name() holds only the last part, so "d/e/f.txt" must give "f.txt".
    EXPECT_EQ(std::string_view(path.name()), fs::path(c.path).filename().string());
    struct stat status {};
    // With AT_SYMLINK_NOFOLLOW a link standing at the end would not pass as the regular file.
    EXPECT_EQ(::fstatat(path.folderFd(), path.name(), &status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
  }
}
INSTANTIATE_TEST_SUITE_P(Walks, PathWalk,
                         ::testing::Values(PathBeneath::Walk::Openat2,
                                           PathBeneath::Walk::PartByPart),
                         [](const auto& row) {
                           // Gives the two instantiations readable names instead of their index.
                           return row.param == PathBeneath::Walk::Openat2 ? "Openat2"
                                                                          : "PartByPart";
                         });

}  // namespace
}  // namespace loomwick::engine
