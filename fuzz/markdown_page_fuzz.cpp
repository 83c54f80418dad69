// Converts fuzzed Markdown through the page converter, as a run does for a file whose type is in
// MarkdownTypes. Whatever the bytes, the conversion returns; valid UTF-8 in gives valid UTF-8 out;
// and under EscapeText=yes the page holds no element but those the renderer writes, and no link
// or image whose scheme is not http, https or mailto.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/rules.h"
#include "loomwick/engine/text.h"
#include "loomwick/testing/files.h"

namespace {

namespace engine = loomwick::engine;
namespace fs = std::filesystem;
using std::string;
using std::string_view;

string lowerCase(string_view text) {
  string lower(text);
  for (char& c : lower) c = static_cast<char>(engine::foldAscii(c));
  return lower;
}

// The elements the renderer writes and the page's own frame; any other tag under escaping came
// from the file.
bool isKnownTag(string_view name) {
  static constexpr string_view kTags[] = {
      "html", "body",   "article", "title",      "p",     "h1",    "h2",    "h3",  "h4", "h5", "h6",
      "em",   "strong", "del",     "u",          "code",  "pre",   "a",     "img", "br", "hr", "ul",
      "ol",   "li",     "input",   "blockquote", "table", "thead", "tbody", "tr",  "th", "td"};
  for (const string_view tag : kTags) {
    if (name == tag) return true;
  }
  return false;
}

// A URL the page may link to, read as a browser reads the attribute: relative (a byte that no
// scheme holds comes before the first ':'), or of the scheme http, https or mailto. A character
// reference other than &amp; before that point could spell any scheme.
bool isSafeUrl(string_view url) {
  string scheme;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') {
      scheme = lowerCase(scheme);
      return scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z') || scheme == "http" ||
             scheme == "https" || scheme == "mailto";
    }
    if (c == '&') return url.substr(i).starts_with("&amp;");
    const bool schemeByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeByte) return true;
    scheme += c;
  }
  return true;
}

void checkEscapedPage(string_view page) {
  const string lower = lowerCase(page);
  for (std::size_t at = lower.find('<'); at != string::npos; at = lower.find('<', at + 1)) {
    std::size_t nameEnd = at + 1;
    if (nameEnd < lower.size() && lower[nameEnd] == '/') ++nameEnd;
    const std::size_t nameStart = nameEnd;
    while (nameEnd < lower.size() && lower[nameEnd] >= 'a' && lower[nameEnd] <= 'z') ++nameEnd;
    while (nameEnd < lower.size() && lower[nameEnd] >= '1' && lower[nameEnd] <= '6') ++nameEnd;
    const string_view name = string_view(lower).substr(nameStart, nameEnd - nameStart);
    FUZZ_CHECK(isKnownTag(name), "a tag from the file: " + string(page.substr(at, 40)));
  }
  for (const string_view attribute : {" href=\"", " src=\""}) {
    for (std::size_t at = lower.find(attribute); at != string::npos;
         at = lower.find(attribute, at + 1)) {
      const std::size_t from = at + attribute.size();
      const string_view url = page.substr(from, page.find('"', from) - from);
      FUZZ_CHECK(isSafeUrl(url), "a link to " + string(url));
    }
  }
}

struct InputFile {
  const loomwick::testing::TemporaryFolder folder;
  const fs::path path = folder / "page.md";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile file;
  if (size == 0) return 0;
  // The first byte chooses the options; the rest is the file.
  const std::uint8_t choice = data[0];
  const string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  engine::Rules rules;
  rules.settings = {"", "<HTML><BODY>", "</BODY></HTML>", "index.html"};
  rules.fileTypes = {{"*.MD", (choice & 4) != 0 ? 1 : 0, "<ARTICLE>", "</ARTICLE>", "DOCS"}};
  rules.options.markdownTypes = "*.MD";
  rules.options.escapeText = (choice & 1) != 0;
  rules.options.keepLayout = (choice & 2) != 0;
  rules.options.autolink = (choice & 8) != 0;
  if ((choice & 16) != 0) {
    // A rule that puts markup in: under escaping it must be shown as text as well.
    engine::Constraint row;
    row.fileType = "GEN";
    row.type = 1;
    row.searchString = "x";
    row.replaceString = "<script>x";
    row.rowNumber = 1;
    rules.constraints.push_back(row);
  }
  engine::PageLinks links;
  links.add("page.md", "page.md.html");
  links.add("other.md", "docs/other.md.html");

  loomwick::testing::writeFile(file.path, content);
  engine::PageConverter converter(rules);
  converter.setPageLinks(&links);
  engine::StringSink sink;
  const string title = converter.convert(file.path, "page.md", sink, [](engine::RunMessage) {});
  if (engine::isValidUtf8(content)) {
    FUZZ_CHECK(engine::isValidUtf8(sink.text), "the page is not UTF-8");
    FUZZ_CHECK(engine::isValidUtf8(title), "the title is not UTF-8");
  }
  if (rules.options.escapeText) {
    checkEscapedPage(sink.text);
    FUZZ_CHECK(title.find('<') == string::npos, "markup in the title: " + title);
  }
  return 0;
}
