/*
 * Runs the site generator under a folder watch and serves its output folder over HTTP. The
 * session's folders give the input to watch and the output to serve. Each run reports its status,
 * errors, index page and whether its rules read subfolders, and the watch and server act on these.
 * The server starts after the first run that is neither a usage error nor stopped, and it is
 * stopped once watching ends.
 */
#include "serve.h"

#include <memory>
#include <optional>

#include "loomwick/engine/session_text.h"
#include "loomwick/engine/text.h"
#include "loomwick/server/site_server.h"
#include "watch.h"

namespace loomwick::cli {
namespace fs = std::filesystem;

ExitCode serveAndWatch(const Options& options, const ServeSetup& setup,
                       const std::function<ServedRun()>& run, std::stop_token stop) {
  const std::optional<engine::SessionFolders> folders = sessionFoldersOf(options.session);
  // A session the run refuses: the run says why.
  if (!folders) return run().status;
  const fs::path input = folders->input, output = folders->output;
  FolderWatch watch(input, setup.rulesFile, output, setup.say);
  std::unique_ptr<server::SiteServer> site;
  std::string indexPageName;
  const ExitCode status = watchAndRun(
      watch,
      [&] {
        ServedRun finished = run();
        watch.followSubfolders(finished.readSubfolders);
        // An empty name keeps the earlier index page, so a run that writes none does not clear it.
        if (!finished.indexPageName.empty()) indexPageName = finished.indexPageName;
        // A usage error or a requested stop returns here, so the server is neither started nor
        // told of this run.
        if (finished.status == ExitCode::Usage || stop.stop_requested()) return finished.status;
        if (!site) {
          site = std::make_unique<server::SiteServer>(
              server::ServerOptions{output, indexPageName, options.bind, options.port});
          if (!site->loopbackOnly()) {
            setup.say("warning: the site is visible to the network: anyone who can reach " +
                      options.bind + " can read it");
          }
          setup.say("serving " + engine::inQuotes(output) + " at " + site->url() + " (watching " +
                    engine::inQuotes(input) + " and " + engine::inQuotes(setup.rulesFile) +
                    "; Ctrl-C to stop)");
        } else {
          site->setIndexPageName(indexPageName);
        }
        site->runFinished(std::move(finished.errors));
        return finished.status;
      },
      stop);
  // A site is only present if some run got past the usage and stop check.
  if (site) site->stop();
  return status;
}

}  // namespace loomwick::cli
