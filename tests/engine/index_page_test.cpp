#include "loomwick/engine/detail/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace loomwick::engine {
namespace {

Rules rulesWithGroups(std::vector<Group> groups) {
  Rules rules;
  rules.settings.header = "<HTML>";
  rules.settings.footer = "</HTML>";
  rules.groups = std::move(groups);
  return rules;
}

std::string render(const IndexList& list, const Rules& rules) {
  StringSink sink;
  writeIndexPage(list, rules, sink);
  return sink.text;
}

TEST(IndexEntry, KeepsItsPartsWhole) {
  const IndexEntry entry("G-=-X", "lwq-+-r.htm", "a -=- b -+- c");
  EXPECT_EQ(entry.text(), "G-=-X-=-lwq-+-r.htm-+-a -=- b -+- c");
  EXPECT_EQ(entry.group(), "G-=-X");
  EXPECT_EQ(entry.pageFileName(), "lwq-+-r.htm");
  EXPECT_EQ(entry.title(), "a -=- b -+- c");
}

TEST(IndexList, SortsWholeTextFoldingAsciiCaseThenByExactBytes) {
  IndexList list;
  for (const char* page : {"lwb.htm", "lwB.htm", "lwa.htm", "lw_.htm", "lw\xc3\xa9.htm"}) {
    list.add(IndexEntry("TEXT", page, "t"));
  }
  list.add(IndexEntry("text", "lwa.htm", "t"));
  list.add(IndexEntry("", "lwz.htm", "t"));
  std::vector<std::string> order;
  for (const IndexEntry& entry : list.entries()) order.push_back(entry.text());
  const std::vector<std::string> expected = {
      "-=-lwz.htm-+-t",
      "TEXT-=-lw_.htm-+-t",
      "TEXT-=-lwa.htm-+-t",
      "text-=-lwa.htm-+-t",
      "TEXT-=-lwB.htm-+-t",
      "TEXT-=-lwb.htm-+-t",
      "TEXT-=-lw\xc3\xa9.htm-+-t",
  };
  EXPECT_EQ(order, expected);
}

// The list orders entries by their parts without joining them; the parts are built here from
// pieces that hold the separators, letters of both cases, a prefix of one another and bytes past
// 0x7F, so that every way the parts can meet across a separator is met, and the order must be a
// stable sort of the joined texts.
TEST(IndexList, OrdersItsPartsAsTheWholeTexts) {
  const std::vector<std::string> pieces = {"", "a", "A", "a-", "-=-", "-+-b", "b", "\xc3", "ab"};
  std::vector<IndexEntry> added;
  for (const std::string& group : pieces) {
    for (const std::string& page : pieces) {
      for (const std::string& title : pieces) added.emplace_back(group, page, title, page + title);
    }
  }
  // Equal entries must keep the order they were added in: add each twice, the second time from
  // the end, with another file name to tell them apart.
  IndexList list;
  for (const IndexEntry& entry : added) list.add(entry);
  for (auto entry = added.rbegin(); entry != added.rend(); ++entry) {
    list.add(IndexEntry(entry->group(), entry->pageFileName(), entry->title(), "second"));
  }
  std::vector<IndexEntry> expected = added;
  for (auto entry = added.rbegin(); entry != added.rend(); ++entry) {
    expected.emplace_back(entry->group(), entry->pageFileName(), entry->title(), "second");
  }
  std::stable_sort(expected.begin(), expected.end(), indexEntryLess);
  const std::vector<IndexEntry> entries = list.entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].text(), expected[i].text()) << "at " << i;
    EXPECT_EQ(entries[i].fileName(), expected[i].fileName()) << "at " << i;
  }
}

TEST(IndexPage, WithoutEntriesHoldsHeaderAndFooter) {
  EXPECT_EQ(render(IndexList{}, rulesWithGroups({})), "<HTML>\r\n</HTML>\r\n");
}

TEST(IndexPage, GroupsInTextOrderWithFootersBetween) {
  const Rules rules = rulesWithGroups(
      {{"TEXT", "<H2>Text</H2>", "</UL>"}, {"DOCS", "<H2>Docs</H2>", ""}, {"LOGS", "", "<HR>"}});
  IndexList list;
  list.add(IndexEntry("TEXT", "lwb.htm", "B & <b>"));
  list.add(IndexEntry("DOCS", "lwz.htm", "Z"));
  list.add(IndexEntry("TEXT", "lwa.htm", "A"));
  list.add(IndexEntry("LOGS", "lwl.htm", "L"));
  list.add(IndexEntry("", "lwn.htm", "no group"));
  list.add(IndexEntry("MISSING", "lwm.htm", "M"));
  EXPECT_EQ(render(list, rules),
            "<HTML>\r\n"
            "<A HREF=\"lwn.htm\">no group</a><BR>\r\n"
            "<H2>Docs</H2>\r\n"
            "<A HREF=\"lwz.htm\">Z</a><BR>\r\n"
            "\r\n"  // LOGS has an empty header: an empty line
            "<A HREF=\"lwl.htm\">L</a><BR>\r\n"
            "<HR>\r\n"
            "\r\n"  // no Groups row for MISSING: empty header, no footer
            "<A HREF=\"lwm.htm\">M</a><BR>\r\n"
            "<H2>Text</H2>\r\n"
            "<A HREF=\"lwa.htm\">A</a><BR>\r\n"
            "<A HREF=\"lwb.htm\">B & <b></a><BR>\r\n"
            "</UL>\r\n"
            "</HTML>\r\n");
}

TEST(IndexPage, GroupLookupIgnoresCaseButGroupChangesAreExact) {
  const Rules rules = rulesWithGroups({{"Text", "<H2>", "</H2>"}});
  IndexList list;
  list.add(IndexEntry("TEXT", "lwa.htm", "A"));
  list.add(IndexEntry("text", "lwb.htm", "B"));
  EXPECT_EQ(render(list, rules),
            "<HTML>\r\n<H2>\r\n<A HREF=\"lwa.htm\">A</a><BR>\r\n</H2>\r\n"
            "<H2>\r\n<A HREF=\"lwb.htm\">B</a><BR>\r\n</H2>\r\n</HTML>\r\n");
}

struct LinkTargetCase {
  std::string page;
  std::string target;
};

class LinkTargets : public ::testing::TestWithParam<LinkTargetCase> {};

TEST_P(LinkTargets, EncodeOnlyTheBytesThatBreakALink) {
  const LinkTargetCase& c = GetParam();
  EXPECT_EQ(linkTarget(c.page), c.target);
  // The link text is never encoded, whatever the page name holds.
  EXPECT_EQ(linkLine(c.page, c.page), "<A HREF=\"" + c.target + "\">" + c.page + "</a><BR>");
}

INSTANTIATE_TEST_SUITE_P(
    IndexPage, LinkTargets,
    ::testing::Values(
        LinkTargetCase{"lwnotes.htm", "lwnotes.htm"}, LinkTargetCase{"lwh#1.htm", "lwh%231.htm"},
        LinkTargetCase{"lwa?b.htm", "lwa%3Fb.htm"}, LinkTargetCase{"lw%41.htm", "lw%2541.htm"},
        LinkTargetCase{"lw\"x\".htm", "lw%22x%22.htm"},
        LinkTargetCase{"lw\t\r\n.htm", "lw%09%0D%0A.htm"},
        LinkTargetCase{std::string("lw\0\x1f\x7f.htm", 9), "lw%00%1F%7F.htm"},
        // Bytes a browser reads as they are stay: spaces, "'", UTF-8 and high bytes; "&" could
        // start a character reference ("&copy" is one even without its ";").
        LinkTargetCase{"lw a'.htm", "lw a'.htm"},
        LinkTargetCase{"lwa&copy.htm", "lwa&amp;copy.htm"},
        LinkTargetCase{"lw<&>\"&.htm", "lw&lt;&amp;&gt;%22&amp;.htm"},
        LinkTargetCase{"lw\xc3\xa9\xff.htm", "lw\xc3\xa9\xff.htm"}, LinkTargetCase{"", ""}));

TEST(IndexPage, EncodesTheLinkTargetButNotTheTitle) {
  IndexList list;
  list.add(IndexEntry("", "lwh#1.htm", "h#1 ?%"));
  EXPECT_EQ(render(list, rulesWithGroups({})),
            "<HTML>\r\n<A HREF=\"lwh%231.htm\">h#1 ?%</a><BR>\r\n</HTML>\r\n");
}

}  // namespace
}  // namespace loomwick::engine
