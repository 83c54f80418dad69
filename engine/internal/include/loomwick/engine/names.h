#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "loomwick/engine/session_text.h"
#include "loomwick/engine/site_options.h"

// The naming rules of a run: file-type keys, page file names and the session text.
namespace loomwick::engine {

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

// True for a name that can stand alone in a folder: not empty, not "." or "..", and without a
// folder separator ("/" everywhere, and "\" too on Windows).
[[nodiscard]] bool isBareFileName(std::string_view name);

// "Processing file  3 of  12": each number with one leading space in place of a sign.
[[nodiscard]] std::string progressText(long long number, long long total);

}  // namespace loomwick::engine
