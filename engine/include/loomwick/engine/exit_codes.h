#pragma once

#include <array>
#include <string_view>

// The statuses Loomwick's programs end with, the command line's and the desktop program's alike;
// loomwick-cli --help lists them from this table.
namespace loomwick::engine {

enum class ExitCode : int {
  Ok = 0,      // every file became a page and the index page was written
  Failed = 1,  // something could not be done; the messages name it
  Usage = 2,   // the command line or the session was refused; nothing was read or written
};

struct ExitCodeText {
  ExitCode code;
  std::string_view meaning;
};

inline constexpr std::array kExitCodeTexts{
    ExitCodeText{ExitCode::Ok, "every file became a page and the index page was written"},
    ExitCodeText{ExitCode::Failed, "something could not be done; the messages say what"},
    ExitCodeText{ExitCode::Usage,
                 "the command line or the session was refused; nothing was read or written"},
};

[[nodiscard]] constexpr int toStatus(ExitCode code) { return static_cast<int>(code); }

}  // namespace loomwick::engine
