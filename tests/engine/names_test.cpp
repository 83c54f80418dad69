#include "loomwick/engine/names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace loomwick::engine {
namespace {

struct NameCase {
  std::string_view label;
  std::string_view input;
  std::string_view expected;
};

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

TEST(ProgressText, PutsASpaceInPlaceOfTheSign) {
  EXPECT_EQ(progressText(3, 12), "Processing file  3 of  12");
  EXPECT_EQ(progressText(1, 0), "Processing file  1 of  0");
  EXPECT_EQ(progressText(40000, 40000), "Processing file  40000 of  40000");
  EXPECT_EQ(progressText(-1, -20), "Processing file -1 of -20");
  EXPECT_EQ(progressText(9223372036854775807, 0), "Processing file  9223372036854775807 of  0");
}

TEST(BareFileName, RefusesPathsAndDots) {
  for (std::string_view bad : {"", ".", "..", "../x.htm", "/tmp/x.htm", "sub/x.htm"}) {
    EXPECT_FALSE(isBareFileName(bad)) << bad;
  }
  for (std::string_view good : {"index.html", "..x", "a b.htm", ".hidden"}) {
    EXPECT_TRUE(isBareFileName(good)) << good;
  }
}

}  // namespace
}  // namespace loomwick::engine
