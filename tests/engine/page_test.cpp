/*
 * Checks PageConverter on single files. The fixture saves the given content under a name in a
 * temporary folder, numbers the constraint rows, and converts with a fresh converter into a
 * StringSink, keeping the title and every message. Tests change m_rules before calling convert and
 * compare the whole page: header, FileTypes start and end sections, each kept line ended by "<P>",
 * the title line wrapped in TITLE, and the footer. A final table checks titleAsText on its own.
 */
#include "loomwick/engine/detail/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/testing/constraint_row.h"
#include "loomwick/testing/files.h"

namespace loomwick::engine {
namespace {

using loomwick::testing::constraintRow;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

class PageConversion : public ::testing::Test {
 protected:
  PageConversion() {
    m_rules.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
    m_rules.fileTypes = {{"TXT", 2, "<DIV>", "</DIV>", "TEXT"}, {"doc", 0, "   ", " </X> ", ""}};
  }

  // Converts `content` saved as `name` and returns the page; the title goes to m_title.
  std::string convert(std::string_view name, std::string_view content) {
    const auto path = m_folder / name;
    writeFile(path, content);
    // Renumbers on every call because tests replace m_rules.constraints after construction, and a
    // row's number is what its messages quote.
    for (std::size_t i = 0; i < m_rules.constraints.size(); ++i) {
      m_rules.constraints[i].rowNumber = static_cast<std::int64_t>(i + 1);
    }
    // A new converter on each call, so the only thing carried between conversions is m_messages,
    // which keeps growing.
    PageConverter converter(m_rules);
    StringSink sink;
    m_title = converter.convert(path, path.filename().string(), sink, [this](RunMessage m) {
      m_messages.push_back(std::move(m));
    });
    return sink.text;
  }

  TemporaryFolder m_folder;
  Rules m_rules;
  std::string m_title;
  std::vector<RunMessage> m_messages;
};

TEST_F(PageConversion, LaysOutHeaderSectionsLinesAndFooter) {
  const std::string page = convert("notes.txt", "  first  \r\n Annual report \r\n\r\n\tx \r\n");
  EXPECT_EQ(page,
            "<HTML>\r\n<DIV>\r\nfirst<P>\r\n<TITLE>Annual report</TITLE><P>\r\n\tx<P>\r\n"
            "</DIV>\r\n</HTML>\r\n");
  EXPECT_EQ(m_title, "Annual report");
}

TEST_F(PageConversion, BlankSectionsAreLeftOutAndOthersKeptAsStored) {
  // FileTypes row "doc" is found for key DOC; "   " is blank, " </X> " is kept with its spaces.
  const std::string page = convert("a.doc", "x");
  // No TITLE is written because the doc row's title line is 0.
  EXPECT_EQ(page, "<HTML>\r\nx<P>\r\n </X> \r\n</HTML>\r\n");
}

TEST_F(PageConversion, EmptyFileGivesFrameAndPathAsTitle) {
  m_rules.settings.header = "";
  const std::string page = convert("empty.txt", "");
  // An empty header still leaves its line end, and the title falls back to the full path string
  // rather than the bare name.
  EXPECT_EQ(page, "\r\n<DIV>\r\n</DIV>\r\n</HTML>\r\n");
  EXPECT_EQ(m_title, (m_folder / "empty.txt").string());
}

TEST_F(PageConversion, TitleLineOutOfRangeOrBlankFallsBackToPath) {
  EXPECT_EQ(convert("short.txt", "only one line"),
            "<HTML>\r\n<DIV>\r\nonly one line<P>\r\n"
            "</DIV>\r\n</HTML>\r\n");
  EXPECT_EQ(m_title, (m_folder / "short.txt").string());

  const std::string page = convert("blank.txt", "a\n   \nc");
  EXPECT_EQ(page, "<HTML>\r\n<DIV>\r\na<P>\r\n<TITLE></TITLE><P>\r\nc<P>\r\n</DIV>\r\n</HTML>\r\n");
  EXPECT_EQ(m_title, (m_folder / "blank.txt").string());
}

TEST_F(PageConversion, MissingFileTypeMeansNoTitleNoSectionsNoGroup) {
  const std::string page = convert("x.zzz", "a\r\nb");
  EXPECT_EQ(page, "<HTML>\r\na<P>\r\nb<P>\r\n</HTML>\r\n");
}

TEST_F(PageConversion, RulesOfTheTypeAndGenApplyInTableOrder) {
  m_rules.constraints = {
      constraintRow("GEN", 1, " a ", " b "),  // trimmed: a -> b
      constraintRow("TXT", 1, "b", "c"),      // sees the GEN rule's result
      constraintRow("txt", 1, "c", "LOWER"),  // lower-case type: applies to no file
      constraintRow("gen", 1, "c", "LOWER"),
      constraintRow("", 1, "c", "EMPTY"),
      constraintRow("DOC", 1, "c", "DOC"),
      constraintRow("TXT", 2, "[", "]"),
      constraintRow("TXT", 3, "*", "*", "<b>", "</b>"),
      constraintRow("GEN", 4, "Contents", "<H2>Contents</H2>"),
  };
  const std::string page = convert("n.txt", "a [x] *y*\r\n  Contents \r\n");
  EXPECT_EQ(page,
            "<HTML>\r\n<DIV>\r\nc  <b>y</b><P>\r\n<TITLE><H2>Contents</H2></TITLE><P>\r\n"
            "</DIV>\r\n</HTML>\r\n");
  // Lower-case and empty types match no file and still raise no message.
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(PageConversion, RulesSeeUntrimmedLinesAndEolMarkersSelectToEndOfLine) {
  m_rules.constraints = {constraintRow("GEN", 3, "Note:", "(EOL)", "<i>", "</i>"),
                         constraintRow("GEN", 2, "//", "(EOL)")};
  // x.log has no FileTypes row here. The Type 3 row turns the line into "  <i> a // b</i>", the
  // comment row then cuts from // to the end, closing tag included, and trimming leaves "<i> a".
  const std::string page = convert("x.log", "  Note: a // b\r\n");
  EXPECT_EQ(page, "<HTML>\r\n<i> a<P>\r\n</HTML>\r\n");
}

TEST_F(PageConversion, UnknownTypeIsReportedOncePerLineAndLineGoesOn) {
  Constraint noType = constraintRow("GEN", 1, "a", "b");
  noType.type.reset();
  Constraint notWhole = noType;
  notWhole.typeText = "2x";
  notWhole.rowNumber = 3;
  // Rows 1 to 3 are unusable, and each is reported on both lines: 3 x 2 = 6 messages. Row 4 still
  // turns a into z; had the noType row applied, the line would read b.
  m_rules.constraints = {
      constraintRow("TXT", 9, "a", "b"), noType, notWhole, constraintRow("GEN", 1, "a", "z")};
  const std::string page = convert("two.txt", "a\r\na\r\n");
  EXPECT_EQ(page, "<HTML>\r\n<DIV>\r\nz<P>\r\n<TITLE>z</TITLE><P>\r\n</DIV>\r\n</HTML>\r\n");
  ASSERT_EQ(m_messages.size(), 6u);
  EXPECT_EQ(m_messages[0].kind, MessageKind::ErrorCondition);
  EXPECT_EQ(m_messages[0].text, "Error condition");
  EXPECT_EQ(m_messages[0].detail, "constraint row 1 has Type 9");
  EXPECT_EQ(m_messages[1].detail, "constraint row 2 has no Type");
  EXPECT_EQ(m_messages[2].detail, "constraint row 3 has Type '2x', which is not a whole number");
  EXPECT_EQ(m_messages[5].file, "two.txt");
  EXPECT_EQ(m_messages[5].line, 2);
}

TEST_F(PageConversion, AbandonedRuleWarnsOncePerFileAndKeepsTheLine) {
  m_rules.constraints = {constraintRow("GEN", 3, "**", "!", "*", "*!")};
  // Each "**!" line would rewrite itself to "**!" again. Both are kept as read, and a single
  // warning names the row and the file.
  const std::string page = convert("loop.txt", "**!\r\nok\r\n**!\r\n");
  EXPECT_EQ(page,
            "<HTML>\r\n<DIV>\r\n**!<P>\r\n<TITLE>ok</TITLE><P>\r\n**!<P>\r\n</DIV>\r\n"
            "</HTML>\r\n");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].kind, MessageKind::Warning);
  EXPECT_NE(m_messages[0].text.find("constraint row 1"), std::string::npos);
  EXPECT_NE(m_messages[0].text.find("loop.txt"), std::string::npos);
}

TEST_F(PageConversion, KeyComesFromTheBareNameNotTheFolder) {
  m_rules.constraints = {constraintRow("TXT", 1, "x", "TXT-RULE")};
  // The folder name holds a dot, yet the key still comes from notes.txt.
  const std::string page = convert("my.site/notes.txt", "x");
  EXPECT_EQ(page, "<HTML>\r\n<DIV>\r\nTXT-RULE<P>\r\n</DIV>\r\n</HTML>\r\n");
}

TEST_F(PageConversion, ManyLinesAndLongLinesHaveNoSmallLimits) {
  std::string content;
  for (int i = 1; i <= 40000; ++i) content += "line " + std::to_string(i) + "\n";
  m_rules.fileTypes[0].titleLine = 35000;
  const std::string page = convert("big.txt", content);
  EXPECT_EQ(m_title, "line 35000");
  EXPECT_NE(page.find("<TITLE>line 35000</TITLE><P>\r\nline 35001<P>\r\n"), std::string::npos);

  // A 100000-byte line in a doc file, which has no title line, must come through whole.
  const std::string longLine(100000, 'q');
  EXPECT_NE(convert("long.doc", longLine).find(longLine + "<P>\r\n"), std::string::npos);
}

TEST_F(PageConversion, UnreadableFileThrowsNamingIt) {
  PageConverter converter(m_rules);
  StringSink sink;
  // FAIL leaves the test body if convert returns; otherwise the Error's text must name the file.
  try {
    (void)converter.convert(m_folder / "absent.txt", "absent.txt", sink, [](RunMessage) {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.txt"), std::string::npos) << e.what();
  }
}

TEST_F(PageConversion, MarkdownFileIsReadLikeAnyFileThenRendered) {
  m_rules.options.markdownTypes = "*.MD";
  m_rules.options.inputEncoding = InputEncoding::Auto;
  // The markdown option and the new FileTypes row both use *.MD, matched against notes.md.
  m_rules.fileTypes.push_back({"*.MD", 0, "<ARTICLE>", "</ARTICLE>", ""});
  // UTF-16 with a byte-order mark: "# Café\n\n    code\n", read and decoded as a text page is.
  std::string wide = "\xFF\xFE";
  // Each UTF-16 unit is written low byte first after the FF FE mark, giving little-endian input.
  for (const char16_t c : std::u16string(u"# Caf\u00E9\n\n    code\n")) {
    wide += static_cast<char>(c & 0xFF);
    wide += static_cast<char>(c >> 8);
  }
  // The rendered HTML sits inside the ARTICLE sections with CRLF endings, and the title is the
  // heading text even though the row's title line is 0.
  EXPECT_EQ(convert("notes.md", wide),
            "<HTML>\r\n<ARTICLE>\r\n<h1 id=\"caf\xC3\xA9\">Caf\xC3\xA9</h1>\r\n"
            "<pre><code>code\r\n</code></pre>\r\n</ARTICLE>\r\n</HTML>\r\n");
  EXPECT_EQ(m_title, "Caf\xC3\xA9");
}

struct TitleTextCase {
  std::string_view label;
  std::string_view title;
  std::string_view expected;
};

// Markup is removed, existing entities are kept as they are, and quotes and the & of an unknown
// reference are escaped. Spaces are trimmed, and an unclosed tag is dropped to the end of the
// text.
constexpr TitleTextCase kTitleTexts[] = {
    {"plain", "Annual report", "Annual report"},
    {"markup_removed", "<B>TODO</B> for adduser", "TODO for adduser"},
    {"escaped_text_read_once", "a &amp; b &lt;c&gt;", "a &amp; b &lt;c&gt;"},
    {"quotes_escaped", "say \"hi\" &quot;", "say &quot;hi&quot; &quot;"},
    {"unknown_reference_escaped", "&copy; 2024", "&amp;copy; 2024"},
    {"spaces_trimmed", "  <I> x </I>  ", "x"},
    {"markup_only", "<HR>", ""},
    {"unclosed_tag_dropped", "a <b", "a"},
};

class TitleAsText : public ::testing::TestWithParam<TitleTextCase> {};
TEST_P(TitleAsText, RemovesMarkupAndEscapesTheRest) {
  EXPECT_EQ(titleAsText(GetParam().title), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Page, TitleAsText, ::testing::ValuesIn(kTitleTexts),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
