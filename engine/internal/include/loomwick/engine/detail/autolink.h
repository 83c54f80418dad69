#pragma once

#include <string>
#include <string_view>

// Live links in text pages: URLs in the text of a page line become links that show the URL.
namespace loomwick::engine {

// What a file's earlier lines leave for the next: markup may open a link on one line and close it
// on a later one.
struct AutolinkState {
  bool insideLink = false;  // within an <A> element that the text or its rules wrote
};

// `line` with each http://, https://, ftp:// or mailto: URL and each www. host of its text as a
// link showing the URL, into `out`. Where a URL ends follows GitHub's extended autolinks:
// trailing punctuation and a trailing character reference (such as the &gt; of an escaped "<URL>")
// are left out, and a closing parenthesis only ends one when it has no opening partner inside.
// Tags and the content of <A> elements are never touched. False when the line has no URL; `out`
// is then unchanged.
bool autolinkLine(std::string_view line, std::string& out, AutolinkState& state);

}  // namespace loomwick::engine
