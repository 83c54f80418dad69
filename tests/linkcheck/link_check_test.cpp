/*
 * Tests for the link check of an output folder. isLocalReference sorts attribute values into file
 * references and the rest. checkLinks reads each listed page and reports, per page and in order of
 * first appearance, each local HREF or SRC target that is missing or lies outside the folder, and
 * each page it cannot read. brokenLinkText turns a report into a sentence, and pagesListedBy gives
 * the existing local pages that an index links to. Each test writes pages into a TemporaryFolder
 * and compares the reports or their texts.
 */
#include "loomwick/linkcheck/link_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "loomwick/testing/files.h"

namespace loomwick::linkcheck {
namespace {

namespace fs = std::filesystem;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// A scheme before a colon, a bare fragment, a //host or blank text makes a value non-local. The
// last three rows show that a colon counts as a scheme only after a plausible scheme name: after
// ./, a leading digit or a space it stays part of a file name. Surrounding spaces are trimmed.
TEST(IsLocalReference, TellsFileReferencesFromTheRest) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"page.htm", true},
      {"sub/page.htm?x=1#top", true},
      {"../up.htm", true},
      {"/rooted.htm", true},
      {"a:b/c.htm", false},
      {"http://example.com/", false},
      {"HTTPS://example.com", false},
      {"mailto:someone@example.com", false},
      {"javascript:void(0)", false},
      {"data:image/png;base64,AAAA", false},
      {"#section", false},
      {"//cdn.example.com/x.js", false},
      {"", false},
      {"   ", false},
      {"  page.htm  ", true},
      {"./a:b.htm", true},
      {"1a:b.htm", true},
      {"a b:c.htm", true},
  };
  for (const auto& [reference, local] : cases) {
    EXPECT_EQ(isLocalReference(reference), local) << "'" << reference << "'";
  }
}

// One page's HTML and the targets that checkLinks must report for it, as written in the attribute
// after entity decoding.
struct LinkCase {
  const char* what;
  const char* html;
  std::vector<std::string> broken;  // targets reported, in order
};

// Every case rewrites the same page.htm, so all cases run against one folder holding there.htm,
// sub/deep.htm and 'with space.htm'.
TEST(CheckLinks, ReportsEachBrokenLocalTargetOncePerPage) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(out / "there.htm", "x");
  writeFile(out / "sub" / "deep.htm", "x");
  writeFile(out / "with space.htm", "x");
  writeFile(folder / "beside.htm", "x");  // exists, but outside the output folder
  // The second case reports gone.htm once although it appears twice. In the entity case,
  // there.htm?a=1&amp;b=2 is found once its query is dropped, while gone&amp;.htm#t is reported as
  // gone&.htm#t, with its fragment kept in the text. with%20space.htm finds 'with space.htm', and
  // sub/ names a folder, so neither is reported.
  const std::vector<LinkCase> cases = {
      {"existing targets of every kind",
       "<A HREF=\"there.htm\">a</a><img src='sub/deep.htm'><link href=\"./there.htm?v=2#x\">"
       "<script SRC=/there.htm></script><a href=\"with%20space.htm\">s</a><a href=sub/>d</a>",
       {}},
      {"missing targets, each once",
       "<a href=\"gone.htm\">1</a><a href=\"gone.htm\">2</a><img src=\"pic.png\">",
       {"gone.htm", "pic.png"}},
      {"not files: schemes, fragments, other hosts, empty",
       "<a href=\"http://x/gone\">1</a><a href=\"#gone\">2</a><a href=\"//h/gone\">3</a>"
       "<a href=\"\">4</a><a href=\"mailto:a@b\">5</a>",
       {}},
      {"entities are decoded, query and fragment dropped",
       "<a href=\"there.htm?a=1&amp;b=2\">1</a><a href=\"gone&amp;.htm#t\">2</a>",
       {"gone&.htm#t"}},
      {"outside the output folder, even when the file exists",
       "<a href=\"../beside.htm\">1</a><a href=\"sub/../../beside.htm\">2</a>",
       {"../beside.htm", "sub/../../beside.htm"}},
      {"only HREF and SRC, in any letter case, in any element",
       "<div data-href=\"gone1\" title=\"gone2\"><area HrEf=\"gone3\"><iframe sRc=\"gone4\">"
       "</iframe></div>",
       {"gone3", "gone4"}},
      {"text and comments that look like links are no links",
       "<p>href=\"gone1\"</p><!-- <a href=\"gone2\"> --><script>var s = '<img src=gone3>';"
       "</script>",
       {}},
      {"unclosed and broken markup still yields its attributes",
       "<a href=gone.htm <b>x",
       {"gone.htm"}},
  };
  for (const LinkCase& c : cases) {
    writeFile(out / "page.htm", c.html);
    const std::vector<BrokenLink> broken = checkLinks(out, {"page.htm"});
    std::vector<std::string> targets;
    for (const BrokenLink& link : broken) {
      EXPECT_EQ(link.page, "page.htm") << c.what;
      targets.push_back(link.target);
    }
    EXPECT_EQ(targets, c.broken) << c.what;
  }
}

TEST(CheckLinks, ResolvesFromEachPagesOwnFolderAndNamesThePage) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(out / "index.html", "<a href=\"a/one.htm\">1</a><a href=\"two.htm\">2</a>");
  writeFile(out / "a" / "one.htm", "<a href=\"../index.html\">up</a><a href=\"two.htm\">x</a>");
  writeFile(out / "two.htm", "<a href=\"a/one.htm\">x</a>");
  const std::vector<BrokenLink> broken =
      checkLinks(out.string() + "/", {"index.html", "a/one.htm", "two.htm", "missing.htm"});
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(brokenLinkText(broken[0]),
            "the page 'a/one.htm' links to 'two.htm', which does not exist");
  EXPECT_EQ(brokenLinkText(broken[1]), "the page 'missing.htm' cannot be read");
}

// etclink is a folder link to outside, so etclink/gone is reported as outside rather than as
// missing. passwd.htm is a file link to an outside file and is reported the same way. sublink
// points to sub inside the folder, so sublink/there.htm passes and is listed.
TEST(CheckLinks, LinksThroughALinkedFolderLeadOutside) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(folder / "etc" / "passwd", "root:x:0:0");
  writeFile(out / "sub" / "there.htm", "x");
  fs::create_directory_symlink(folder / "etc", out / "etclink");
  fs::create_directory_symlink("sub", out / "sublink");
  fs::create_symlink(folder / "etc" / "passwd", out / "passwd.htm");
  writeFile(out / "index.html",
            "<a href=\"etclink/passwd\">1</a><a href=\"sublink/there.htm\">2</a>"
            "<a href=\"passwd.htm\">3</a><a href=\"etclink/gone\">4</a>");
  std::vector<std::string> texts;
  for (const BrokenLink& link : checkLinks(out, {"index.html"})) {
    texts.push_back(brokenLinkText(link));
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "the page 'index.html' links to 'etclink/passwd', which lies outside the output "
                "folder",
                "the page 'index.html' links to 'passwd.htm', which lies outside the output folder",
                "the page 'index.html' links to 'etclink/gone', which lies outside the output "
                "folder"}));
  EXPECT_EQ(pagesListedBy(out, "index.html"), (std::vector<std::string>{"sublink/there.htm"}));
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Pages no site needs, each of which once crashed the check, ran it out of memory or kept it
// busy for minutes, and pages of the same shapes that any site may hold.
struct NestingCase {
  std::string_view label;
  std::string html;
  bool checked;  // whether its links are still checked
};

class CheckLinksNesting : public ::testing::TestWithParam<NestingCase> {};

// The case's HTML sits between a missing link and an existing image, so exactly one report comes
// either way. It is gone.htm when the page is checked, or else the nesting report, and then
// pagesListedBy gives nothing.
TEST_P(CheckLinksNesting, GivesUpOnlyOnPagesNestedTooDeeply) {
  const NestingCase& c = GetParam();
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(out / "page.htm", "<a href=\"gone.htm\">x</a>" + c.html + "<img src=there.htm>");
  writeFile(out / "there.htm", "x");
  const std::vector<BrokenLink> broken = checkLinks(out, {"page.htm"});
  ASSERT_EQ(broken.size(), 1u);
  if (c.checked) {
    EXPECT_EQ(brokenLinkText(broken[0]),
              "the page 'page.htm' links to 'gone.htm', which does not exist");
    EXPECT_EQ(pagesListedBy(out, "page.htm"), (std::vector<std::string>{"there.htm"}));
  } else {
    EXPECT_EQ(brokenLinkText(broken[0]),
              "the page 'page.htm' is nested more than 1024 elements deep; its links are not "
              "checked");
    EXPECT_TRUE(pagesListedBy(out, "page.htm").empty());
  }
}

// Unclosed b, div and table tags, and each b-div-/b, deepen the nesting past 1024. 1000 divs stay
// within it. Closed elements, implicitly closed p, li, tr and td, and tags in comments or scripts
// keep the page checked.
INSTANTIATE_TEST_SUITE_P(
    Pages, CheckLinksNesting,
    ::testing::Values(NestingCase{"bold_80000", repeated("<b>", 80'000), false},
                      NestingCase{"tables_30000", repeated("<table>", 30'000), false},
                      NestingCase{"divs_1000000", repeated("<div>", 1'000'000), false},
                      NestingCase{"bold_around_div", repeated("<b><div></b>", 100'000), false},
                      NestingCase{"cells", repeated("<table><tr><td>", 20'000), false},
                      NestingCase{"divs_1000", repeated("<div>", 1'000), true},
                      NestingCase{"closed_divs", repeated("<div><b>x</b></div>", 100'000), true},
                      NestingCase{"paragraphs", repeated("<P>line<BR>\n", 100'000), true},
                      NestingCase{"list_items", "<ul>" + repeated("<li>item", 100'000), true},
                      NestingCase{"table_rows",
                                  "<table>" + repeated("<tr><td>a<td>b", 100'000) + "</table>",
                                  true},
                      NestingCase{"tags_in_comments_and_scripts",
                                  repeated("<!-- <div> --><script><div></script>", 50'000),
                                  true}),
    [](const auto& row) { return std::string(row.param.label); });

// 65u << 20 is 68,157,440 bytes of filler, above the 64 MB limit, so the size report replaces the
// report for gone.htm.
TEST(CheckLinks, GivesUpOnAPageLargerThanItsLimit) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(out / "big.htm", "<a href=\"gone.htm\">x</a>" + std::string(65u << 20, 'x'));
  const std::vector<BrokenLink> broken = checkLinks(out, {"big.htm"});
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(brokenLinkText(broken[0]),
            "the page 'big.htm' is larger than 64 MB; its links are not checked");
}

// Expected order: b.htm, a.htm with its fragment dropped, then sub/c.htm from an img SRC; the
// second b.htm is not repeated. Missing, outside, folder, remote and self links are left out.
TEST(PagesListedBy, GivesTheIndexsExistingLocalPagesOnceInOrder) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  writeFile(out / "b.htm", "x");
  writeFile(out / "a.htm", "x");
  writeFile(out / "sub" / "c.htm", "x");
  writeFile(folder / "outside.htm", "x");
  writeFile(out / "index.html",
            "<H2>G</H2><A HREF=\"b.htm\">B</a><BR><A HREF=\"a.htm#x\">A</a><A HREF=\"b.htm\">B</a>"
            "<A HREF=\"gone.htm\">G</a><A HREF=\"../outside.htm\">O</a><A HREF=\"sub/\">S</a>"
            "<A HREF=\"http://x/a.htm\">H</a><A HREF=\"index.html\">I</a><img src=sub/c.htm>");
  EXPECT_EQ(pagesListedBy(out, "index.html"),
            (std::vector<std::string>{"b.htm", "a.htm", "sub/c.htm"}));
  EXPECT_TRUE(pagesListedBy(out, "missing.html").empty());
}

}  // namespace
}  // namespace loomwick::linkcheck
