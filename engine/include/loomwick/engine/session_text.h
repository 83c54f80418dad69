#pragma once

#include <optional>
#include <string>
#include <string_view>

// The two folders of a run, and the one-line "input folder,output folder" text that front ends
// accept from a command line.
namespace loomwick::engine {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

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

}  // namespace loomwick::engine
