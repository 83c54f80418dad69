#pragma once

#include <array>
#include <string_view>

// The statuses loomwick-cli ends with; --help lists them from this table.
namespace loomwick::cli {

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

}  // namespace loomwick::cli
