#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "loomwick/engine/exit_codes.h"

// --serve: --watch, with the output folder served to the writer's browser.
namespace loomwick::cli {

using engine::ExitCode;

// The companion program that serves, beside a self-contained loomwick-cli.
inline constexpr std::string_view kServingProgram = "loomwick-serve";

// What the server needs to hear of each finished run.
struct ServedRun {
  ExitCode status = ExitCode::Ok;
  std::vector<std::string> errors;  // the texts of the run's error messages
  std::string indexPageName;        // empty when the run wrote no index page
  bool readSubfolders = false;      // the run's rules read the input folder's subfolders
};

struct ServeSetup {
  std::filesystem::path rulesFile;
  std::filesystem::path programFolder;
  char** argv = nullptr;
  std::function<void(std::string_view)> say;  // one message line for the user
};

// Runs `run` once, starts serving the output folder and says where, then runs again after each
// change to the input folder or the rules file, as watchAndRun does, telling the open pages
// after each run. Returns the status of the last run.
//
// The self-contained loomwick-cli does not carry the HTTP library (it would load OpenSSL and the
// shared C++ runtime at every start): there this replaces the process, before anything runs,
// with kServingProgram from the program's folder, given the same arguments. Throws
// loomwick::Error when that program cannot be started, or the server cannot listen.
[[nodiscard]] ExitCode serveAndWatch(const Options& options, const ServeSetup& setup,
                                     const std::function<ServedRun()>& run, std::stop_token stop);

}  // namespace loomwick::cli
