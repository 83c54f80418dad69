#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "loomwick/engine/session_text.h"
#include "loomwick/engine/site_options.h"

// The naming rules of a run: file-type keys, page file names and the session text.
namespace loomwick::engine {

// True for a FileTypes Identifier that holds "*" or "?".
[[nodiscard]] bool isFileTypePattern(std::string_view identifier);
// Whether `name` matches `pattern` as a whole: "*" stands for any run of bytes, "?" for one byte,
// other bytes match themselves ignoring ASCII letter case.
[[nodiscard]] bool matchesFileTypePattern(std::string_view pattern, std::string_view name);

// Each byte for which `mustEncode` holds written as %XX (upper-case hex); the others unchanged.
[[nodiscard]] std::string percentEncode(std::string_view text, bool (*mustEncode)(unsigned char));

// The text after the first "." of a bare file name, ASCII upper-cased; the whole name upper-cased
// when it has no ".". A name ending in "." has the empty key.
[[nodiscard]] std::string fileTypeKey(std::string_view fileName);

// "lw" + the last 6 of the first 8 characters of the name's base (the text before its first ".",
// or the whole name) + ".htm". Characters are UTF-8 characters when the name is valid UTF-8,
// bytes otherwise, so a character is never cut in half.
[[nodiscard]] std::string pageFileName(std::string_view fileName);

// The page file name under the PageNames option: as above for "short"; for "full" the whole
// input file name followed by ".html", so that no two files of a folder share a page.
[[nodiscard]] std::string pageFileName(std::string_view fileName, PageNaming naming);

// Paths inside a site: relative to the input (or output) folder, parts separated by "/", no "."
// or ".." parts.

// The folder part of `path` with its last "/" ("guide/" of "guide/intro.txt"); empty for a name
// at the top.
[[nodiscard]] std::string_view folderOf(std::string_view path);

// The last part of `path` ("intro.txt" of "guide/intro.txt").
[[nodiscard]] std::string_view bareNameOf(std::string_view path);

// The page of the input at `inputPath`: in the same folder, named by pageFileName from the bare
// name ("guide/intro.txt" -> "guide/intro.txt.html" under "full"). Only Subfolders=mirror makes
// pages for inputs below the top folder.
[[nodiscard]] std::string pagePathOf(std::string_view inputPath, PageNaming naming);

// The relative link from the file at `from` to the file at `to`: "../b/x.html" from "a/y.html"
// to "b/x.html". Not escaped for HTML or URLs (see linkTarget).
[[nodiscard]] std::string relativeLink(std::string_view from, std::string_view to);

// True for a name that can stand alone in a folder: not empty, not "." or "..", and without a
// folder separator ("/" everywhere, and "\" too on Windows).
[[nodiscard]] bool isBareFileName(std::string_view name);

// "Processing file  3 of  12": each number with one leading space in place of a sign.
[[nodiscard]] std::string progressText(long long number, long long total);

}  // namespace loomwick::engine
