/*
 * Exercises the Markdown side of the engine with table-driven gtest suites. It covers which file
 * names count as Markdown, how a leading front-matter block is found and read, and how a date's
 * leading day is taken. It also covers how links between Markdown files become links to their
 * pages, and how renderMarkdown treats link schemes, raw HTML, attributes, white space and the
 * first heading. Most suites pair a constexpr table of cases with a parameterised fixture, and
 * each instantiation names its tests by the row's label, so a failing row shows by name.
 */
#include "loomwick/engine/detail/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace loomwick::engine {
namespace {

// Sets only the options these tests vary and leaves the rest of MarkdownOptions at their defaults.
// It returns the HTML rather than filling a caller's string. links and heading stay null unless a
// test needs page links or the first heading's text.
std::string render(std::string_view text, bool escapeText, const PageLinks* links = nullptr,
                   std::string_view inputPath = {}, std::string* heading = nullptr) {
  std::string html;
  MarkdownOptions options;
  options.escapeText = escapeText;
  options.links = links;
  options.inputPath = inputPath;
  renderMarkdown(text, options, html, heading);
  return html;
}

// One row for MarkdownTypes: list is the semicolon-separated text of patterns and keys, and
// fileName is checked against it. rowIdentifier, when set, names the FileTypes row handed to
// Rules::fileTypeFound.
struct TypeCase {
  std::string_view label;
  std::string_view list;
  std::string_view fileName;
  std::string_view rowIdentifier;  // empty: no FileTypes row matched
  bool expected;
};
// Entries are trimmed of spaces and matched without regard to case, and empty entries between
// semicolons match nothing. A bare key compares with the upper-cased text after the first dot, so
// a.b.md has key B.MD and the entry MD misses it. guide.txt is found through the row named DOCS,
// but a row of *.TXT does not make notes.txt Markdown.
constexpr TypeCase kTypeCases[] = {
    {"pattern", "*.MD;*.MARKDOWN", "README.md", "", true},
    {"second_pattern_with_spaces", " *.MD ; *.markdown ", "a.Markdown", "", true},
    {"key_case_blind", "md", "notes.MD", "", true},
    {"key_is_text_after_first_dot", "MD", "a.b.md", "", false},
    {"row_identifier", "DOCS", "guide.txt", "DOCS", true},
    {"other_type", "*.MD", "notes.txt", "*.TXT", false},
    {"empty_entries", ";;", "a.md", "", false},
};
class MarkdownTypeList : public ::testing::TestWithParam<TypeCase> {};
TEST_P(MarkdownTypeList, FindsFiles) {
  const TypeCase& c = GetParam();
  // Only the identifier is filled; the number and the three strings are zero or empty.
  const FileType row{std::string(c.rowIdentifier), 0, "", "", ""};
  // With no identifier, fileTypeFound gets null, so the match rests on the file name alone.
  FileTypeMatch match = Rules::fileTypeFound(c.fileName, c.rowIdentifier.empty() ? nullptr : &row);
  EXPECT_EQ(MarkdownTypes(c.list).contains(c.fileName, match), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Markdown, MarkdownTypeList, ::testing::ValuesIn(kTypeCases),
                         [](const auto& row) { return std::string(row.param.label); });

// length is the byte count of the whole block, fences and line ends included, and 0 when no block
// is found.
struct FrontMatterCase {
  std::string_view label;
  std::string_view text;
  std::size_t length;
  std::string_view title;
  std::string_view date;
};
constexpr FrontMatterCase kFrontMatterCases[] = {
    {"yaml", "---\ntitle: \"A: b\"\ndate: 2026-01-02\n---\n# x\n", 39, "A: b", "2026-01-02"},
    {"toml", "+++\ntitle = 'T'\n+++\nbody\n", 20, "T", ""},
    {"never_closed", "---\ntitle: x\n", 0, "", ""},
    {"not_first_line", "\n---\ntitle: x\n---\n", 0, "", ""},
    {"nested_key_ignored", "---\nmeta:\n  title: inner\n---\n", 29, "", ""},
    {"closing_at_end_without_line_end", "---\ndate: d\n---", 15, "", "d"},
    {"mixed_fences_do_not_close", "---\ntitle: x\n+++\n", 0, "", ""},
};
class FrontMatterBlock : public ::testing::TestWithParam<FrontMatterCase> {};
TEST_P(FrontMatterBlock, IsFoundAndRead) {
  const FrontMatterCase& c = GetParam();
  const FrontMatter matter = readFrontMatter(c.text);
  EXPECT_EQ(matter.length, c.length);
  EXPECT_EQ(matter.title, c.title);
  EXPECT_EQ(matter.date, c.date);
}
INSTANTIATE_TEST_SUITE_P(Markdown, FrontMatterBlock, ::testing::ValuesIn(kFrontMatterCases),
                         [](const auto& row) { return std::string(row.param.label); });

// One date string and the day expected from it.
struct DayCase {
  std::string_view label;
  std::string_view date;
  std::string_view day;  // empty: no day
};
// In these rows a day is taken only from the form dddd-dd-dd at the start. What follows may be a T
// or a space before a time, but not another digit. Words, single-digit parts, slashes and the
// empty string give no day.
constexpr DayCase kDayCases[] = {
    {"day", "2026-01-02", "2026-01-02"},
    {"with_time", "2026-01-02T10:30:00Z", "2026-01-02"},
    {"with_spaced_time", "2026-01-02 10:30", "2026-01-02"},
    {"longer_number", "2026-01-023", ""},
    {"words", "January 2nd, 2026", ""},
    {"short", "2026-1-2", ""},
    {"slashes", "2026/01/02", ""},
    {"empty", "", ""},
};
class FrontMatterDay : public ::testing::TestWithParam<DayCase> {};
TEST_P(FrontMatterDay, IsTheDateWhenItStartsWithOne) {
  EXPECT_EQ(dayOfDate(GetParam().date), GetParam().day);
}
INSTANTIATE_TEST_SUITE_P(Markdown, FrontMatterDay, ::testing::ValuesIn(kDayCases),
                         [](const auto& row) { return std::string(row.param.label); });

// One href written in the from file, with the rewritten href expected for it.
struct LinkCase {
  std::string_view label;
  std::string_view from;
  std::string_view href;
  std::string_view expected;  // empty: left as written
};
constexpr LinkCase kLinkCases[] = {
    {"beside", "README.md", "guide.md", "lwguide.htm"},
    {"fragment_kept", "README.md", "guide.md#install", "lwguide.htm#install"},
    {"into_folder", "README.md", "docs/api.md?x=1", "docs/lwapi.htm?x=1"},
    {"up_a_folder", "docs/api.md", "../README.md", "../lwREADME.htm"},
    {"dot_parts", "docs/api.md", "./../docs/./api.md", "lwapi.htm"},
    {"percent_encoded", "README.md", "my%20notes.md", "lwmy.htm"},
    {"above_the_root", "README.md", "../README.md", ""},
    {"absolute", "README.md", "/guide.md", ""},
    {"scheme", "README.md", "https://x.org/guide.md", ""},
    {"not_markdown", "README.md", "logo.png", ""},
    {"fragment_only", "README.md", "#top", ""},
    {"from_unknown_file", "other.md", "guide.md", ""},
};
class PageLinkRewrite : public ::testing::TestWithParam<LinkCase> {};
TEST_P(PageLinkRewrite, LeadsToThePage) {
  const LinkCase& c = GetParam();
  PageLinks links;
  links.add("README.md", "lwREADME.htm");
  links.add("guide.md", "lwguide.htm");
  links.add("my notes.md", "lwmy.htm");
  links.add("docs/api.md", "docs/lwapi.htm");
  // An empty optional means the href stays as written; value_or maps that to the empty string the
  // table uses.
  const std::optional<std::string> rewritten = links.rewrite(c.from, c.href);
  EXPECT_EQ(rewritten.value_or(""), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Markdown, PageLinkRewrite, ::testing::ValuesIn(kLinkCases),
                         [](const auto& row) { return std::string(row.param.label); });

// One Markdown snippet, and whether it becomes a link when text is escaped.
struct SchemeCase {
  std::string_view label;
  std::string_view markdown;
  bool linked;  // under EscapeText=yes
};
// Under escaping, http, https and mailto become links in any letter case, and so do relative and
// fragment targets, even with a colon after a slash. javascript, data and vbscript targets stay
// text even when a tab or control byte splits them or a character reference spells them. The same
// holds when a reference definition gives the target or an image uses it as its source.
constexpr SchemeCase kSchemeCases[] = {
    {"http", "[a](http://x.org)", true},
    {"https_upper_case", "[a](HTTPS://x.org)", true},
    {"mailto", "[a](mailto:a@x.org)", true},
    {"relative", "[a](docs/a.html)", true},
    {"relative_with_colon_later", "[a](./javascript:x)", true},
    {"fragment", "[a](#top)", true},
    {"javascript", "[a](javascript:alert(1))", false},
    {"javascript_mixed_case", "[a](JaVaScRiPt:alert(1))", false},
    {"javascript_autolink", "<javascript:alert(1)>", false},
    {"javascript_tab_inside", "[a](<java\tscript:alert(1)>)", false},
    {"javascript_leading_control", "[a](<\x01javascript:alert(1)>)", false},
    {"character_reference_in_scheme", "[a](jav&#x61;script:alert(1))", false},
    {"escaped_colon_reference", "[a](javascript&colon;alert(1))", false},
    {"data", "[a](data:text/html;base64,PHNjcmlwdD4=)", false},
    {"vbscript", "[a](vbscript:x)", false},
    {"reference_link", "[a][r]\n\n[r]: javascript:alert(1)", false},
    {"image_src", "![a](javascript:alert(1))", false},
};
class LinkScheme : public ::testing::TestWithParam<SchemeCase> {};
TEST_P(LinkScheme, DecidesWhatBecomesALink) {
  const SchemeCase& c = GetParam();
  const std::string escaped = render(c.markdown, true);
  // Either tag counts, since the image_src row renders an img rather than an anchor.
  const bool linked =
      escaped.find("<a ") != std::string::npos || escaped.find("<img ") != std::string::npos;
  EXPECT_EQ(linked, c.linked) << escaped;
  // The text of a link shown as text stays readable.
  if (!c.linked) {
    EXPECT_NE(escaped.find('a'), std::string::npos) << escaped;
  }
  // Without escaping every link is written as the file asks.
  const std::string raw = render(c.markdown, false);
  EXPECT_TRUE(raw.find("<a ") != std::string::npos || raw.find("<img ") != std::string::npos)
      << raw;
}
INSTANTIATE_TEST_SUITE_P(Markdown, LinkScheme, ::testing::ValuesIn(kSchemeCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Under escaping, a raw HTML block and an inline tag appear as entity-escaped text while the
// emphasis beside them still renders. Without escaping, both pass through byte for byte.
TEST(MarkdownRendering, RawHtmlIsShownAsTextOnlyUnderEscaping) {
  const std::string_view text = "<div onclick=\"x()\">\n\n*a* <script>alert(1)</script>\n";
  const std::string escaped = render(text, true);
  EXPECT_EQ(escaped.find("<div"), std::string::npos) << escaped;
  EXPECT_EQ(escaped.find("<script"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find("&lt;script&gt;"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find("<em>a</em>"), std::string::npos) << escaped;
  const std::string raw = render(text, false);
  EXPECT_NE(raw.find("<div onclick=\"x()\">"), std::string::npos) << raw;
  EXPECT_NE(raw.find("<script>alert(1)</script>"), std::string::npos) << raw;
}

TEST(MarkdownRendering, AttributesCannotBeLeft) {
  // A quote in a URL, title or code language never ends its attribute.
  const std::string html =
      render("[a](<x\"onmouseover=y> \"t\\\"u\")\n\n```c\" x=\"\nq\n```\n", true);
  // The quote inside the angle-bracketed destination is percent-encoded as %22. The
  // backslash-escaped quote in the title and the quote in the fence's info string both become
  // &quot;.
  EXPECT_NE(html.find("href=\"x%22onmouseover=y\""), std::string::npos) << html;
  EXPECT_NE(html.find("title=\"t&quot;u\""), std::string::npos) << html;
  EXPECT_NE(html.find("class=\"language-c&quot;\""), std::string::npos) << html;
}

TEST(MarkdownRendering, ClosesOnlyWhatTheParserOpened) {
  // md4c 0.4.8 leaves a link span here that it never entered.
  const std::string html = render(
      "<a href=\"javascript:x\">[a](<java\tt:y>) ![i](jav&#97;spt:x\">[a](<java\tsc:y>) "
      "![i](jav&#96;spt:x\">[at:z) <script>t:x\">Sa](<java\tscript:y>) ![i]",
      true);
  EXPECT_EQ(html.find("</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
}

TEST(MarkdownRendering, WhiteSpaceThatMeansSomethingSurvives) {
  // Two trailing spaces make a br, and the tab-indented line loses its indent just as the four
  // spaces do, so both code lines start at column zero.
  const std::string html = render("a  \nb\n\n    code\n\tmore\n", true);
  EXPECT_EQ(html, "<p>a<br>\nb</p>\n<pre><code>code\nmore\n</code></pre>\n");
}

// Setext headings count, and the image paragraph before them does not; only the first heading is
// taken. Emphasis and tags are dropped and code text is kept, and the result is escaped HTML text
// whether or not escapeText is set. An entity already in the source stays as written, and a render
// with no heading clears the string.
TEST(MarkdownRendering, FirstHeadingGivesPlainText) {
  std::string heading;
  static_cast<void>(
      render("![logo](x.png)\n\nSetext *one*\n===\n# Two\n", true, nullptr, {}, &heading));
  EXPECT_EQ(heading, "Setext one");
  static_cast<void>(render("# A &amp; <b>B</b> `c<d`\n", false, nullptr, {}, &heading));
  EXPECT_EQ(heading, "A &amp; B c&lt;d");
  static_cast<void>(render("no heading\n", true, nullptr, {}, &heading));
  EXPECT_EQ(heading, "");
}

// Only a first heading that repeats the title is marked: a stylesheet hiding the mark hides no
// heading of its own.
TEST(MarkdownRendering, MarksTheFirstHeadingOnlyWhenItRepeatsTheTitle) {
  struct Case {
    const char* text;
    const char* title;  // given by front matter or a title line; empty: by the first heading
    const char* html;
  };
  // The title class goes on the first heading only when the page has no title or the heading's
  // text equals it. A repeated heading's id gains -1. The ampersand entity leaves nothing in the
  // id, and each space becomes a dash, giving a--b. An empty heading gets neither class nor id.
  const Case cases[] = {
      {"# Caching\n# Caching\n",
       "",
       "<h1 class=\"title\" id=\"caching\">Caching</h1>\n<h1 id=\"caching-1\">Caching</h1>\n"},
      {"# Installing\n", "Guide", "<h1 id=\"installing\">Installing</h1>\n"},
      {"## A &amp; B\n", "A &amp; B", "<h2 class=\"title\" id=\"a--b\">A &amp; B</h2>\n"},
      {"intro\n\n# Later\n", "", "<p>intro</p>\n<h1 class=\"title\" id=\"later\">Later</h1>\n"},
      {"#\n", "", "<h1></h1>\n"},  // an empty heading gives no title
  };
  for (const Case& c : cases) {
    MarkdownOptions options;
    options.escapeText = true;
    options.markTitleHeading = true;
    options.title = c.title;
    std::string html, heading;
    renderMarkdown(c.text, options, html, &heading);
    EXPECT_EQ(html, c.html) << c.text;
  }
}

TEST(MarkdownRendering, PlainTextHasNoMarkup) {
  // Surrounding spaces, heading marks, emphasis and link syntax are dropped while the link text is
  // kept, and & and angle brackets are escaped, so raw HTML comes out as text.
  EXPECT_EQ(markdownPlainText("  # Caching *fast* & [well](x.html)  "), "Caching fast &amp; well");
  EXPECT_EQ(markdownPlainText("<img src=x>"), "&lt;img src=x&gt;");
}

// Both the percent-escaped and the plain href find their pages. The page is written back with its
// space percent-encoded, and the fragment is appended.
TEST(MarkdownRendering, LinksBetweenMarkdownFilesLeadToPages) {
  PageLinks links;
  links.add("a.md", "a.md.html");
  links.add("b c.md", "b c.md.html");
  EXPECT_EQ(render("[b](b%20c.md#x) [a](a.md)\n", true, &links, "a.md"),
            "<p><a href=\"b%20c.md.html#x\">b</a> <a href=\"a.md.html\">a</a></p>\n");
  // An image is the file itself, never its page.
  EXPECT_EQ(render("![b](b%20c.md)\n", true, &links, "a.md"),
            "<p><img src=\"b%20c.md\" alt=\"b\"></p>\n");
}

}  // namespace
}  // namespace loomwick::engine
