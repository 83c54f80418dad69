/*
 * Replaces the process with the serving program from the program's folder, with the same
 * arguments; execv returns only on failure, so the throw then reports errno.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"
#include "serve.h"

namespace loomwick::cli {

ExitCode serveAndWatch(const Options& /*options*/, const ServeSetup& setup,
                       const std::function<ServedRun()>& /*run*/, std::stop_token /*stop*/) {
  const std::filesystem::path program = setup.programFolder / kServingProgram;
  ::execv(program.c_str(), setup.argv);
  throw Error("cannot start " + engine::inQuotes(program) +
              " to serve the site: " + std::strerror(errno));
}

}  // namespace loomwick::cli
