/*
 * Tests for opening files in the served output folder by a list of names. openBeneath walks the
 * names from the folder and returns a FileKind, with a descriptor and size for files, which
 * readWhole reads. openInFolder opens one name in an already open folder, and folderFingerprint
 * gives a number that follows the folder's pages. The fixture fills a folder with pages, symbolic
 * links and a FIFO.
 */
#include "site_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loomwick/testing/files.h"

namespace loomwick::server {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// An output folder with a page, a subfolder, and every way out a folder can hold.
class ServedFolder : public ::testing::Test {
 protected:
  // secret.txt lies beside out, not in it. alias.htm links to a page inside the folder yet is
  // still expected to be refused.
  void SetUp() override {
    writeFile(m_temp / "secret.txt", "SECRET");
    writeFile(m_out / "lwa.htm", "<P>a");
    writeFile(m_out / "sub" / "lwb.htm", "<P>b");
    fs::create_symlink("/etc", m_out / "etc");
    fs::create_symlink(m_temp / "secret.txt", m_out / "secret.txt");
    fs::create_symlink(m_temp.path(), m_out / "up");
    fs::create_symlink("lwa.htm", m_out / "alias.htm");
    ASSERT_EQ(::mkfifo((m_out / "fifo.htm").c_str(), 0600), 0);
  }

  FileKind kindOf(const std::vector<std::string>& names) { return openBeneath(m_out, names).kind; }

  TemporaryFolder m_temp;
  // Declared after m_temp, so m_temp exists when this path is built from it.
  fs::path m_out = m_temp / "out";
};

TEST_F(ServedFolder, OpensFilesAndFoldersBeneathIt) {
  OpenedFile page = openBeneath(m_out, {"sub", "lwb.htm"});
  ASSERT_EQ(page.kind, FileKind::File);
  std::string bytes;
  ASSERT_TRUE(readWhole(page.fd.get(), page.size, bytes));
  EXPECT_EQ(bytes, "<P>b");
  EXPECT_EQ(kindOf({}), FileKind::Folder);
  EXPECT_EQ(kindOf({"sub"}), FileKind::Folder);
  EXPECT_EQ(kindOf({"missing.htm"}), FileKind::Missing);
  // A name beneath a regular file gives Missing, not a failure.
  EXPECT_EQ(kindOf({"lwa.htm", "x"}), FileKind::Missing);
}

TEST_F(ServedFolder, FollowsNoLinkAndOpensNoFifo) {
  EXPECT_EQ(kindOf({"etc", "passwd"}), FileKind::Missing);
  EXPECT_EQ(kindOf({"etc"}), FileKind::Missing);
  EXPECT_EQ(kindOf({"secret.txt"}), FileKind::Missing);
  EXPECT_EQ(kindOf({"up", "secret.txt"}), FileKind::Missing);
  EXPECT_EQ(kindOf({"alias.htm"}), FileKind::Missing);
  // Opening a FIFO for reading would wait for a writer: it must come back at once, unopened.
  EXPECT_EQ(kindOf({"fifo.htm"}), FileKind::Missing);
}

// Only a regular file named directly in the folder opens: a subfolder, a link, or a name holding
// .. comes back Missing.
TEST_F(ServedFolder, IndexPageOfAFolderIsARegularFileByName) {
  const OpenedFile folder = openBeneath(m_out, {});
  EXPECT_EQ(openInFolder(folder.fd.get(), "lwa.htm").kind, FileKind::File);
  EXPECT_EQ(openInFolder(folder.fd.get(), "sub").kind, FileKind::Missing);
  EXPECT_EQ(openInFolder(folder.fd.get(), "alias.htm").kind, FileKind::Missing);
  EXPECT_EQ(openInFolder(folder.fd.get(), "../secret.txt").kind, FileKind::Missing);
  EXPECT_EQ(openInFolder(folder.fd.get(), "..").kind, FileKind::Missing);
}

// Hidden files such as .loomwick.manifest leave the value unchanged, while rewriting one page's
// bytes or removing a page changes it.
TEST_F(ServedFolder, FingerprintChangesWithPagesNotWithHiddenFiles) {
  const std::uint64_t before = folderFingerprint(m_out);
  EXPECT_EQ(folderFingerprint(m_out), before);
  writeFile(m_out / ".loomwick.manifest", "anything");
  EXPECT_EQ(folderFingerprint(m_out), before);
  writeFile(m_out / "sub" / "lwb.htm", "<P>B");
  const std::uint64_t rewritten = folderFingerprint(m_out);
  EXPECT_NE(rewritten, before);
  fs::remove(m_out / "lwa.htm");
  EXPECT_NE(folderFingerprint(m_out), rewritten);
}

}  // namespace
}  // namespace loomwick::server
