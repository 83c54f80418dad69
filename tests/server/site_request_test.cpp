/*
 * Tests for the request helpers of the site server. parseSitePath turns an already decoded path
 * into a verdict and the names to open, and encodedPath builds a redirect path from names.
 * isLoopbackHost and isLoopbackAddress check host and address texts, contentTypeFor picks a media
 * type by extension, and withLiveReload puts the reload script into a page.
 */
#include "site_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "loomwick/server/site_server.h"

namespace loomwick::server {
namespace {

struct PathCase {
  std::string_view label;
  std::string_view decoded;  // the request's path after the library's one decoding
  PathVerdict verdict;
  std::vector<std::string> names;
};

// Empty segments and . are dropped. .., a backslash, a control byte, a missing leading slash or
// empty text give BadRequest. Any segment starting with a dot gives NotFound. %2e%2e stays a
// literal name because no second decoding is done.
const PathCase kPathCases[] = {
    {"root", "/", PathVerdict::Ok, {}},
    {"page", "/lwreport.htm", PathVerdict::Ok, {"lwreport.htm"}},
    {"subfolder_page", "/sub/lwa.htm", PathVerdict::Ok, {"sub", "lwa.htm"}},
    {"doubled_slashes_and_dots", "//sub/./lwa.htm", PathVerdict::Ok, {"sub", "lwa.htm"}},
    {"double_encoded_stays_a_name", "/%2e%2e/secret", PathVerdict::Ok, {"%2e%2e", "secret"}},
    {"dot_dot", "/../secret", PathVerdict::BadRequest, {}},
    {"dot_dot_inside", "/sub/../../secret", PathVerdict::BadRequest, {}},
    {"dot_dot_last", "/sub/..", PathVerdict::BadRequest, {}},
    {"backslash", "/..\\secret", PathVerdict::BadRequest, {}},
    {"nul", std::string_view("/a\0b", 4), PathVerdict::BadRequest, {}},
    {"control_byte", "/a\nb", PathVerdict::BadRequest, {}},
    {"not_absolute", "lwa.htm", PathVerdict::BadRequest, {}},
    {"empty", "", PathVerdict::BadRequest, {}},
    {"manifest", "/.loomwick.manifest", PathVerdict::NotFound, {}},
    {"temporary_file", "/.loomwick-3f2a.htm", PathVerdict::NotFound, {}},
    {"hidden_folder", "/.git/config", PathVerdict::NotFound, {}},
    {"hidden_in_subfolder", "/sub/.loomwick.manifest", PathVerdict::NotFound, {}},
};

class SitePathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(SitePathTable, FollowsTable) {
  const PathCase& c = GetParam();
  const SitePath path = parseSitePath(c.decoded);
  EXPECT_EQ(path.verdict, c.verdict);
  EXPECT_EQ(path.names, c.names);
}

INSTANTIATE_TEST_SUITE_P(Server, SitePathTable, ::testing::ValuesIn(kPathCases),
                         [](const auto& row) { return std::string(row.param.label); });

// A name of exactly kMaxNameLength bytes passes and one byte more fails. The loop appends /a until
// the path exceeds kMaxPathLength, so it fails though each name is short.
TEST(SitePath, RefusesOverLongPathsAndNames) {
  EXPECT_EQ(parseSitePath("/" + std::string(kMaxNameLength, 'a')).verdict, PathVerdict::Ok);
  EXPECT_EQ(parseSitePath("/" + std::string(kMaxNameLength + 1, 'a')).verdict,
            PathVerdict::BadRequest);
  std::string deep;
  while (deep.size() <= kMaxPathLength) deep += "/a";
  EXPECT_EQ(parseSitePath(deep).verdict, PathVerdict::BadRequest);
}

TEST(SitePath, RedirectLocationCannotNameAnotherHost) {
  // "//evil.example/" would be a link to another site; the names come back encoded, one slash.
  EXPECT_EQ(encodedPath({"evil.example"}, true), "/evil.example/");
  // Names are percent-encoded by byte with uppercase hex: the two UTF-8 bytes of é become %C3%A9,
  // and % itself becomes %25. With true the path ends in a slash.
  EXPECT_EQ(encodedPath({"a b", "caf\xc3\xa9", "x%y"}, true), "/a%20b/caf%C3%A9/x%25y/");
  EXPECT_EQ(encodedPath({}, false), "/");
}

// The port must match, and may be left out only when it is 80: bare localhost passes for 80 but
// not for 8080. A suffix after localhost fails.
TEST(LoopbackHost, AcceptsOnlyLoopbackNamesWithThePort) {
  EXPECT_TRUE(isLoopbackHost("localhost:8080", 8080));
  EXPECT_TRUE(isLoopbackHost("LocalHost:8080", 8080));
  EXPECT_TRUE(isLoopbackHost("127.0.0.1:8080", 8080));
  EXPECT_TRUE(isLoopbackHost("[::1]:8080", 8080));
  EXPECT_FALSE(isLoopbackHost("localhost:8081", 8080));
  EXPECT_FALSE(isLoopbackHost("localhost", 8080));
  EXPECT_FALSE(isLoopbackHost("evil.example:8080", 8080));
  EXPECT_FALSE(isLoopbackHost("localhost.evil.example:8080", 8080));
  EXPECT_FALSE(isLoopbackHost("", 8080));
  EXPECT_TRUE(isLoopbackHost("localhost", 80));
}

TEST(LoopbackAddress, KnowsTheLoopbackRange) {
  EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(isLoopbackAddress("127.1.2.3"));
  EXPECT_TRUE(isLoopbackAddress("::1"));
  EXPECT_TRUE(isLoopbackAddress("localhost"));
  EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(isLoopbackAddress("::"));
  EXPECT_FALSE(isLoopbackAddress("192.168.1.10"));
  EXPECT_FALSE(isLoopbackAddress("128.0.0.1"));
}

// Only the last extension counts, in any letter case, and text types get charset=utf-8:
// archive.tar.gz falls back like README.
TEST(ContentType, ByExtensionWithCharsetForText) {
  EXPECT_EQ(contentTypeFor("lwreport.htm"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("INDEX.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("site.css"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeFor("photo.JPG"), "image/jpeg");
  EXPECT_EQ(contentTypeFor("README"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("archive.tar.gz"), "application/octet-stream");
}

// The script goes before the last body end in any case, so the earlier </body> stays before it; 7
// becomes since=7. Without a body end, the script follows the last byte.
TEST(LiveReload, GoesBeforeTheLastBodyEndOrAtTheEnd) {
  const std::string page = withLiveReload("<HTML><BODY>a</body>b</BODY></HTML>\r\n", 7);
  const std::size_t script = page.find("<script>");
  ASSERT_NE(script, std::string::npos);
  EXPECT_EQ(page.substr(0, script), "<HTML><BODY>a</body>b");
  EXPECT_TRUE(page.ends_with("</script>\n</BODY></HTML>\r\n"));
  EXPECT_NE(page.find("\"/.loomwick/events?since=7\""), std::string::npos);

  const std::string bare = withLiveReload("<P>no body<P>\r\n", 0);
  EXPECT_TRUE(bare.starts_with("<P>no body<P>\r\n<script>"));
}

}  // namespace
}  // namespace loomwick::server
