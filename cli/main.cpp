// loomwick-cli: converts a folder of text files into a site from the command line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/session.h"
#include "loomwick/store/rules_database.h"

namespace {

namespace engine = loomwick::engine;
namespace store = loomwick::store;
namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: loomwick-cli [--rules FILE] [--jobs N] [--quiet] [--] SESSION...\n"
    "       loomwick-cli --init-rules FILE\n"
    "       loomwick-cli --help | --version\n"
    "\n"
    "SESSION: \"input folder,output folder\" (the arguments are joined by single spaces).\n"
    "Converts every file of the input folder into a page in the output folder and writes the\n"
    "index page there.\n"
    "\n"
    "  --rules FILE       the rules database (default: loomwick.mdb beside this program)\n"
    "  --jobs N           files converted at the same time (default: one per core)\n"
    "  --quiet            no progress and no summary; errors and warnings still show\n"
    "  --init-rules FILE  create a new rules database with the default settings\n";

struct Options {
  std::optional<fs::path> rules;
  std::optional<fs::path> initRules;
  unsigned jobs = 0;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string session;
};

struct UsageError {
  std::string text;
};

Options parseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> sessionWords;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{"option " + std::string(arg) + " needs a value"};
      return argv[++i];
    };
    if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-") {
      sessionWords.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--rules") {
      options.rules = value();
    } else if (arg == "--init-rules") {
      options.initRules = value();
    } else if (arg == "--jobs") {
      const std::string text = value();
      char* end = nullptr;
      const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || jobs == 0 || jobs > 256) {
        throw UsageError{"--jobs needs a number from 1 to 256, not '" + text + "'"};
      }
      options.jobs = static_cast<unsigned>(jobs);
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  for (std::size_t k = 0; k < sessionWords.size(); ++k) {
    if (k > 0) options.session += ' ';
    options.session += sessionWords[k];
  }
  if (options.initRules && (options.rules || !sessionWords.empty())) {
    throw UsageError{"--init-rules takes no session and no --rules"};
  }
  return options;
}

fs::path programFolder(const char* argv0) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
  return fs::absolute(fs::path(argv0), error).parent_path();
}

// Writes the run's progress and messages to stderr. On a terminal the progress line is redrawn
// in place and cleared before any message, so messages keep whole lines of their own.
class TerminalObserver final : public engine::RunObserver {
 public:
  explicit TerminalObserver(bool showProgress) : m_showProgress(showProgress) {}

  void progress(std::string_view text) override {
    if (!m_showProgress) return;
    std::fprintf(stderr, "\r%.*s\033[K", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    m_lineOpen = true;
  }

  void message(const engine::RunMessage& message) override {
    endProgressLine();
    std::string line;
    switch (message.kind) {
      case engine::MessageKind::Usage:
      case engine::MessageKind::Notice:
        line = message.text;
        break;
      case engine::MessageKind::Error:
        line = "error: " + message.text;
        break;
      case engine::MessageKind::Warning:
        line = "warning: " + message.text;
        break;
      case engine::MessageKind::ErrorCondition:
        if (!message.file.empty()) {
          line = message.file + ":" + std::to_string(message.line) + ": ";
        }
        line += message.text;
        if (!message.detail.empty()) line += " (" + message.detail + ")";
        break;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  void endProgressLine() {
    if (!m_lineOpen) return;
    std::fputs("\r\033[K", stderr);
    m_lineOpen = false;
  }

 private:
  bool m_showProgress;
  bool m_lineOpen = false;
};

// Ctrl-C and kill end the run between lines, so the page being written is dropped whole.
void stopOnSignals(std::stop_source stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, stop]() mutable {
    int received = 0;
    if (sigwait(&signals, &received) == 0) stop.request_stop();
  }).detach();
}

int run(const Options& options, const char* argv0) {
  if (options.help) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (options.version) {
    std::cout << "loomwick-cli 1.0\n";
    return kExitOk;
  }
  if (options.initRules) {
    store::createRulesDatabase(*options.initRules);
    std::cerr << "created rules database '" << options.initRules->string() << "'\n";
    return kExitOk;
  }

  const fs::path rulesPath = options.rules ? *options.rules
                                           : store::defaultRulesPath(programFolder(argv0));
  std::stop_source stop;
  stopOnSignals(stop);
  TerminalObserver observer(!options.quiet && ::isatty(STDERR_FILENO) != 0);
  engine::RunOptions runOptions;
  runOptions.loadRules = [&rulesPath] { return store::loadRules(rulesPath); };
  runOptions.jobs = options.jobs;
  const engine::RunReport report =
      engine::runSession(options.session, runOptions, observer, stop.get_token());
  observer.endProgressLine();

  switch (report.outcome) {
    case engine::RunOutcome::Refused:
      return kExitUsage;
    case engine::RunOutcome::Failed:
      return kExitFailed;
    case engine::RunOutcome::Stopped:
      std::cerr << "stopped: " << report.pagesWritten
                << " pages written, the index page was not written\n";
      return kExitFailed;
    case engine::RunOutcome::Completed:
      break;
  }
  if (!options.quiet) {
    std::cerr << report.pagesWritten << (report.pagesWritten == 1 ? " page" : " pages")
              << " written; index page: "
              << (report.indexPage.empty() ? std::string("not written")
                                           : report.indexPage.string())
              << "; " << report.errors << (report.errors == 1 ? " error" : " errors") << '\n';
  }
  return report.errors == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseArguments(argc, argv), argv[0]);
  } catch (const UsageError& e) {
    std::cerr << "loomwick-cli: " << e.text << "\n" << kUsage;
    return kExitUsage;
  } catch (const loomwick::Error& e) {
    std::cerr << "error: " << e.what() << '\n';
    return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return kExitFailed;
  }
}
