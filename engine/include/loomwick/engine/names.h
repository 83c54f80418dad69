#pragma once

#include <optional>
#include <string>
#include <string_view>

// The naming rules of a run: file-type keys, page file names and the session text.
namespace loomwick::engine {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// The text after the first "." of a bare file name, ASCII upper-cased; the whole name upper-cased
// when it has no ".". A name ending in "." has the empty key.
[[nodiscard]] std::string fileTypeKey(std::string_view fileName);

// "lw" + the last 6 of the first 8 characters of the name's base (the text before its first ".",
// or the whole name) + ".htm". Characters are UTF-8 characters when the name is valid UTF-8,
// bytes otherwise, so a character is never cut in half.
[[nodiscard]] std::string pageFileName(std::string_view fileName);

// True for a name that can stand alone in a folder: not empty, not "." or "..", and without a
// folder separator ("/" everywhere, and "\" too on Windows).
[[nodiscard]] bool isBareFileName(std::string_view name);

struct SessionFolders {
  std::string input;   // ends in the separator
  std::string output;  // ends in the separator
  bool operator==(const SessionFolders&) const = default;
};

// Splits "input folder,output folder" at the first comma, trims spaces and appends the separator
// where the text does not already end in one. nullopt when there is no comma or either part is
// empty after trimming.
[[nodiscard]] std::optional<SessionFolders> splitSessionText(std::string_view sessionText,
                                                             char separator = kNativeSeparator);

// "Processing file  3 of  12": each number with one leading space in place of a sign.
[[nodiscard]] std::string progressText(long long number, long long total);

}  // namespace loomwick::engine
