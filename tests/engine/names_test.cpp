/*
 * Checks the name and path helpers with table-driven gtest suites. It covers short page names and
 * file-type keys taken from a file name, splitting the two-folder session text and the progress
 * line. It also covers refusing names that are not bare, and building page paths and relative
 * links between pages of the output tree. Each table row is named by its label, and the fixed
 * checks sit in plain tests.
 */
#include "loomwick/engine/detail/names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace loomwick::engine {
namespace {

struct NameCase {
  std::string_view label;
  std::string_view input;
  std::string_view expected;
};

// A short name is lw, at most six characters of the text before the first dot, and .htm.
// Characters are counted as UTF-8 code points, or as bytes when the text is not valid UTF-8. A
// longer base drops up to two leading characters and keeps the next six, so abcdefg loses a, and
// chapter12 loses ch and keeps apter1.
constexpr NameCase kPageNames[] = {
    {"plain", "report.txt", "lwreport.htm"},
    {"two_dots", "a.b.txt", "lwa.htm"},
    {"long_base", "chapter12.txt", "lwapter1.htm"},
    {"case_kept", "NOTES.DOC", "lwNOTES.htm"},
    {"hidden_style", ".profile", "lw.htm"},
    {"no_dot", "README", "lwREADME.htm"},
    {"no_dot_long", "Makefile_old", "lwkefile.htm"},
    {"utf8_counts_characters", "résumé.txt", "lwrésumé.htm"},
    {"utf8_long", "éééééééééé.txt", "lwéééééé.htm"},
    {"invalid_utf8_counts_bytes",
     "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7.txt",
     "lw\xfd\xfc\xfb\xfa\xf9\xf8.htm"},
    {"exactly_six", "abcdef.txt", "lwabcdef.htm"},
    {"seven", "abcdefg.txt", "lwbcdefg.htm"},
};

class PageFileName : public ::testing::TestWithParam<NameCase> {};
TEST_P(PageFileName, FollowsTable) {
  const NameCase& c = GetParam();
  EXPECT_EQ(pageFileName(c.input), c.expected) << "input: " << c.input;
}
INSTANTIATE_TEST_SUITE_P(Names, PageFileName, ::testing::ValuesIn(kPageNames),
                         [](const auto& row) { return std::string(row.param.label); });

// The key is the text after the first dot, upper-cased for ASCII letters only. A name with no dot
// is its own key, and a trailing dot gives an empty key.
constexpr NameCase kKeys[] = {
    {"extension", "notes.txt", "TXT"},
    {"double_extension", "data.tar.gz", "TAR.GZ"},
    {"no_dot_is_whole_name", "README", "README"},
    {"trailing_dot_is_empty", "name.", ""},
    {"leading_dot", ".profile", "PROFILE"},
    {"non_ascii_untouched", "x.é", "é"},
};

class FileTypeKey : public ::testing::TestWithParam<NameCase> {};
TEST_P(FileTypeKey, IsUpperCasedTextAfterFirstDot) {
  const NameCase& c = GetParam();
  EXPECT_EQ(fileTypeKey(c.input), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Names, FileTypeKey, ::testing::ValuesIn(kKeys),
                         [](const auto& row) { return std::string(row.param.label); });

struct SessionCase {
  std::string_view label;
  std::string_view text;
  bool accepted;
  std::string_view input;
  std::string_view output;
};

// The text splits at its first comma, so later commas stay in the output folder. Each side is
// trimmed of spaces but not tabs and ends with one separator. A side that is empty after trimming
// refuses the whole text.
constexpr SessionCase kSessions[] = {
    {"plain", "C:\\in,C:\\out", true, "C:\\in\\", "C:\\out\\"},
    {"separators_kept", "C:\\in\\,C:\\out\\", true, "C:\\in\\", "C:\\out\\"},
    {"spaces_around", "  C:\\in , C:\\out  ", true, "C:\\in\\", "C:\\out\\"},
    {"space_before_comma_doubles", "C:\\in\\ ,C:\\out", true, "C:\\in\\\\", "C:\\out\\"},
    {"later_commas_in_output", "C:\\in,C:\\out,x", true, "C:\\in\\", "C:\\out,x\\"},
    {"no_comma", "C:\\in C:\\out", false, "", ""},
    {"empty", "", false, "", ""},
    {"empty_output", "C:\\in,", false, "", ""},
    {"blank_output", "C:\\in,   ", false, "", ""},
    {"empty_input", ",C:\\out", false, "", ""},
    {"blank_input", "  ,C:\\out", false, "", ""},
    {"tabs_are_not_trimmed", "\tin,out", true, "\tin\\", "out\\"},
};

class SessionText : public ::testing::TestWithParam<SessionCase> {};
TEST_P(SessionText, SplitsAndNormalises) {
  const SessionCase& c = GetParam();
  const auto folders = splitSessionText(c.text, '\\');
  ASSERT_EQ(folders.has_value(), c.accepted);
  if (folders) {
    EXPECT_EQ(folders->input, c.input);
    EXPECT_EQ(folders->output, c.output);
  }
}
INSTANTIATE_TEST_SUITE_P(Names, SessionText, ::testing::ValuesIn(kSessions),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(SessionText, UsesTheGivenSeparator) {
  EXPECT_EQ(splitSessionText("/in, /out/", '/'), (SessionFolders{"/in/", "/out/"}));
}

// Each number follows a space where a minus sign would go, so negative values line up with
// positive ones. The largest 64-bit signed value is printed in full.
TEST(ProgressText, PutsASpaceInPlaceOfTheSign) {
  EXPECT_EQ(progressText(3, 12), "Processing file  3 of  12");
  EXPECT_EQ(progressText(1, 0), "Processing file  1 of  0");
  EXPECT_EQ(progressText(40000, 40000), "Processing file  40000 of  40000");
  EXPECT_EQ(progressText(-1, -20), "Processing file -1 of -20");
  EXPECT_EQ(progressText(9223372036854775807, 0), "Processing file  9223372036854775807 of  0");
}

// A bare name is non-empty, is neither . nor .., and holds no slash; names that merely start with
// dots pass.
TEST(BareFileName, RefusesPathsAndDots) {
  for (std::string_view bad : {"", ".", "..", "../x.htm", "/tmp/x.htm", "sub/x.htm"}) {
    EXPECT_FALSE(isBareFileName(bad)) << bad;
  }
  for (std::string_view good : {"index.html", "..x", "a b.htm", ".hidden"}) {
    EXPECT_TRUE(isBareFileName(good)) << good;
  }
}

struct SitePathCase {
  std::string_view label;
  std::string_view from;  // the input, or the linking file
  std::string_view to;    // unused for page paths
  std::string_view expected;
};

// Full naming keeps the folder and appends .html to the whole file name, leaving dots in folder
// and file names as they are.
constexpr SitePathCase kPagePaths[] = {
    {"top", "notes.txt", "", "notes.txt.html"},
    {"nested", "guide/intro.txt", "", "guide/intro.txt.html"},
    {"deep", "a/b.c/d/README", "", "a/b.c/d/README.html"},
};

class PagePathOf : public ::testing::TestWithParam<SitePathCase> {};
TEST_P(PagePathOf, KeepsTheFolderAndNamesTheFile) {
  const SitePathCase& c = GetParam();
  EXPECT_EQ(pagePathOf(c.from, PageNaming::Full), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Names, PagePathOf, ::testing::ValuesIn(kPagePaths),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(PagePathOf, ShortNamesTakeTheBareName) {
  // The folder's own dots play no part in the short name.
  EXPECT_EQ(pagePathOf("v1.2/chapter12.txt", PageNaming::Short), "v1.2/lwapter1.htm");
}

// The link climbs one .. for each folder of the linking page beyond those both paths share, then
// descends through the rest of the target's path. So a/b/x.html reaching index.html climbs two.
constexpr SitePathCase kLinks[] = {
    {"same_folder", "a/x.html", "a/y.html", "y.html"},
    {"top_to_top", "x.html", "index.html", "index.html"},
    {"down", "index.html", "a/b/index.html", "a/b/index.html"},
    {"up", "a/b/x.html", "index.html", "../../index.html"},
    {"across", "a/y.html", "b/x.html", "../b/x.html"},
    // A shared start that is not a whole folder name is no shared folder.
    {"prefix_is_not_folder", "ab/x.html", "a/x.html", "../a/x.html"},
    {"up_one", "a/b/x.html", "a/index.html", "../index.html"},
};

class RelativeLink : public ::testing::TestWithParam<SitePathCase> {};
TEST_P(RelativeLink, ClimbsOnlyToTheSharedFolder) {
  const SitePathCase& c = GetParam();
  EXPECT_EQ(relativeLink(c.from, c.to), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Names, RelativeLink, ::testing::ValuesIn(kLinks),
                         [](const auto& row) { return std::string(row.param.label); });

// folderOf keeps the trailing slash, so folder plus bare name rebuilds the path; a name with no
// slash has an empty folder.
TEST(SitePath, SplitsFolderAndName) {
  EXPECT_EQ(folderOf("a/b/c.txt"), "a/b/");
  EXPECT_EQ(bareNameOf("a/b/c.txt"), "c.txt");
  EXPECT_EQ(folderOf("c.txt"), "");
  EXPECT_EQ(bareNameOf("c.txt"), "c.txt");
}

}  // namespace
}  // namespace loomwick::engine
