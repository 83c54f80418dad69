/*
 * Checks that autolinkLine wraps bare web, ftp, mailto and www addresses in a line of HTML in
 * anchors. Trailing punctuation, tags and escaped brackets stay outside the link, and attribute
 * values and existing link text are left alone. A table of cases runs each case with a fresh
 * AutolinkState. A second test feeds several lines through one state, so that an anchor opened on
 * one line keeps the next line from being linked.
 */
#include "loomwick/engine/detail/autolink.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace loomwick::engine {
namespace {

struct AutolinkCase {
  std::string_view label;
  std::string_view line;
  std::string_view expected;  // empty: the line has no link to make
};
constexpr AutolinkCase kCases[] = {
    {"end_of_sentence",
     "see https://x.org/a.",
     "see <a href=\"https://x.org/a\">https://x.org/a</a>."},
    {"balanced_parentheses_kept",
     "(http://x.org/Loom_(weaving))",
     "(<a href=\"http://x.org/Loom_(weaving)\">http://x.org/Loom_(weaving)</a>)"},
    {"escaped_angle_brackets",
     "&lt;https://x.org/?a=1&amp;b=2&gt;",
     "&lt;<a href=\"https://x.org/?a=1&amp;b=2\">https://x.org/?a=1&amp;b=2</a>&gt;"},
    {"escaped_brackets_before_other_text",
     "&lt;https://x.org/8418&gt;`__",
     "&lt;<a href=\"https://x.org/8418\">https://x.org/8418</a>&gt;`__"},
    {"escaped_bracket_inside",
     "https://x.org/en/&lt;N&gt;/",
     "<a href=\"https://x.org/en/\">https://x.org/en/</a>&lt;N&gt;/"},
    {"www_gets_a_scheme", "www.x.org/p!", "<a href=\"http://www.x.org/p\">www.x.org/p</a>!"},
    {"ftp_and_mailto",
     "ftp://f.org/ mailto:a.b@x.org.",
     "<a href=\"ftp://f.org/\">ftp://f.org/</a> "
     "<a href=\"mailto:a.b@x.org\">mailto:a.b@x.org</a>."},
    {"upper_case_scheme", "HTTP://X.ORG", "<a href=\"HTTP://X.ORG\">HTTP://X.ORG</a>"},
    {"quote_in_url",
     "http://x.org/a\"b c",
     "<a href=\"http://x.org/a%22b\">http://x.org/a\"b</a> c"},
    {"ends_at_tag", "http://x.org<BR>", "<a href=\"http://x.org\">http://x.org</a><BR>"},
    {"inside_word", "xhttp://x.org awww.x.org", ""},
    {"no_domain", "http:// and https://.x", ""},
    {"underscore_in_last_parts", "www.a_b.c_d", ""},
    {"mailto_without_dot", "mailto:a@localhost", ""},
    {"attribute_untouched", "<IMG SRC=\"http://x.org/i.png\" ALT='www.x.org'>", ""},
    {"link_text_untouched", "<A HREF=\"http://x.org\">http://x.org</A>", ""},
    {"after_link",
     "<a href=\"#\">x</a> http://x.org",
     "<a href=\"#\">x</a> <a href=\"http://x.org\">http://x.org</a>"},
    {"lone_angle_bracket", "a < b http://x.org", "a < b <a href=\"http://x.org\">http://x.org</a>"},
};
class Autolink : public ::testing::TestWithParam<AutolinkCase> {};
TEST_P(Autolink, MakesLinks) {
  const AutolinkCase& c = GetParam();
  AutolinkState state;
  // Preset so that a false return can be seen to leave the output untouched; a true return
  // replaces it whole rather than appending, since "unchanged" never prefixes the expected text.
  std::string out = "unchanged";
  const bool linked = autolinkLine(c.line, out, state);
  EXPECT_EQ(linked, !c.expected.empty());
  EXPECT_EQ(out, c.expected.empty() ? "unchanged" : c.expected);
  // Every case line closes any anchor it opens, so the state must end outside a link.
  EXPECT_FALSE(state.insideLink);
}
INSTANTIATE_TEST_SUITE_P(Autolink, Autolink, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(AutolinkLines, ALinkOpenOnOneLineCoversTheNext) {
  AutolinkState state;
  std::string out;
  EXPECT_FALSE(autolinkLine("<A HREF=\"x\">", out, state));
  EXPECT_TRUE(state.insideLink);
  // Still inside the anchor opened on the previous line, so the address is not linked and the call
  // returns false.
  EXPECT_FALSE(autolinkLine("http://inside.org", out, state));
  EXPECT_TRUE(autolinkLine("</a> http://out.org", out, state));
  EXPECT_EQ(out, "</a> <a href=\"http://out.org\">http://out.org</a>");
  EXPECT_FALSE(state.insideLink);
}

}  // namespace
}  // namespace loomwick::engine
