// loomwick-cli: converts a folder of text files into a site from the command line.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "command_line.h"
#include "exit_codes.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/run_summary.h"
#include "loomwick/engine/session.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/version.h"

namespace {

namespace cli = loomwick::cli;
namespace engine = loomwick::engine;
namespace store = loomwick::store;
namespace fs = std::filesystem;
using cli::ExitCode;

// "Error condition" lines shown per rule and file unless --all-messages; the rest are counted.
constexpr std::uint64_t kErrorConditionsShown = 3;

// Every message line leaves through here, so that a name holding a line break or another control
// byte cannot split one message over several lines.
void writeMessageLine(std::string_view text) {
  std::string line = engine::escapeControlBytes(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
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
    const std::string shown = engine::escapeControlBytes(text);
    std::fprintf(stderr, "\r%s\033[K", shown.c_str());
    std::fflush(stderr);
    m_lineOpen = true;
  }

  void message(const engine::RunMessage& message) override {
    endProgressLine();
    writeMessageLine(format(message));
  }

  void endProgressLine() {
    if (!m_lineOpen) return;
    std::fputs("\r\033[K", stderr);
    m_lineOpen = false;
  }

 private:
  static std::string format(const engine::RunMessage& message) {
    switch (message.kind) {
      case engine::MessageKind::Usage:
      case engine::MessageKind::Notice:
        return message.text;
      case engine::MessageKind::Error:
        return "error: " + message.text;
      case engine::MessageKind::Warning:
        return "warning: " + message.text;
      case engine::MessageKind::ErrorCondition:
        break;
    }
    // A count of the lines not shown one by one says it all itself.
    if (message.more > 0) return message.text;
    std::string line;
    if (!message.file.empty()) line = message.file + ":" + std::to_string(message.line) + ": ";
    line += message.text;
    if (!message.detail.empty()) line += " (" + message.detail + ")";
    return line;
  }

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

// Until the engine takes the two folders directly, they travel as one session text, which can
// carry them only when the input folder holds no comma and neither has spaces at its ends.
std::string sessionTextOf(const cli::SessionSource& session) {
  if (const auto* text = std::get_if<std::string>(&session)) return *text;
  const auto& folders = std::get<engine::SessionFolders>(session);
  const auto spaced = [](const std::string& path) {
    return path.front() == ' ' || path.back() == ' ';
  };
  if (folders.input.find(',') != std::string::npos || spaced(folders.input) ||
      spaced(folders.output)) {
    throw cli::UsageError{
        "--input and --output cannot yet take a folder whose path holds a comma "
        "or begins or ends with a space"};
  }
  return folders.input + "," + folders.output;
}

// One line per planned page on stdout, fields apart by tabs, control bytes escaped so that every
// page keeps one line; then the index page's name.
void printPlanAsJson(const engine::RunReport& report) {
  const auto line = [](const nlohmann::ordered_json& object) {
    std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  };
  for (const engine::PlannedPage& page : report.plannedPages) {
    line({{"input", page.input},
          {"page", page.page},
          {"fileType", page.fileType},
          {"group", page.group},
          {"title", page.title}});
  }
  if (!report.plannedIndexPage.empty()) line({{"indexPage", report.plannedIndexPage}});
  std::cout.flush();
}

void printPlan(const engine::RunReport& report) {
  for (const engine::PlannedPage& page : report.plannedPages) {
    std::cout << engine::escapeControlBytes(page.input) << '\t'
              << engine::escapeControlBytes(page.page) << '\t'
              << engine::escapeControlBytes(page.fileType) << '\t'
              << engine::escapeControlBytes(page.group) << '\t'
              << engine::escapeControlBytes(page.title) << '\n';
  }
  if (!report.plannedIndexPage.empty()) {
    std::cout << engine::escapeControlBytes(report.plannedIndexPage) << '\n';
  }
  std::cout.flush();
}

void printSummary(const engine::RunReport& report) {
  const std::string index =
      report.indexPage.empty() ? std::string("not written") : report.indexPage.string();
  writeMessageLine(engine::filesConvertedText(report.pagesWritten, report.pagesReplaced) +
                   "; index page: " + index + "; " + std::to_string(report.errors) +
                   (report.errors == 1 ? " error" : " errors"));
}

ExitCode runSession(const cli::Options& options, const char* argv0) {
  const fs::path rulesPath =
      options.rules ? *options.rules : store::defaultRulesPath(programFolder(argv0));
  const std::string sessionText = sessionTextOf(options.session);
  std::stop_source stop;
  stopOnSignals(stop);
  TerminalObserver observer(!options.quiet && ::isatty(STDERR_FILENO) != 0);
  engine::RunOptions runOptions;
  runOptions.loadRules = [&rulesPath, &options] {
    engine::Rules rules = store::loadRules(rulesPath);
    for (const auto& [id, value] : options.siteOptions) {
      engine::setSiteOption(rules.options, id, value);
    }
    return rules;
  };
  runOptions.jobs = options.jobs;
  if (!options.allMessages) runOptions.errorConditionsShown = kErrorConditionsShown;
  runOptions.clean = options.clean;
  runOptions.incremental = options.incremental;
  runOptions.dryRun = options.dryRun;
  const engine::RunReport report =
      engine::runSession(sessionText, runOptions, observer, stop.get_token());
  observer.endProgressLine();

  switch (report.outcome) {
    case engine::RunOutcome::Refused:
      return ExitCode::Usage;
    case engine::RunOutcome::Failed:
      return ExitCode::Failed;
    case engine::RunOutcome::Stopped:
      writeMessageLine("stopped: " + std::to_string(report.pagesWritten) +
                       " pages written, the index page was not written");
      return ExitCode::Failed;
    case engine::RunOutcome::Completed:
      break;
  }
  if (options.dryRun && options.json) {
    printPlanAsJson(report);
  } else if (options.dryRun) {
    printPlan(report);
  } else if (!options.quiet) {
    printSummary(report);
  }
  if (options.strict && report.warnings + report.errorConditions > 0) return ExitCode::Failed;
  return report.errors == 0 ? ExitCode::Ok : ExitCode::Failed;
}

ExitCode run(const cli::Options& options, const char* argv0) {
  if (options.help) {
    std::cout << cli::helpText();
    return ExitCode::Ok;
  }
  if (options.version) {
    std::cout << "loomwick-cli " << loomwick::kVersion << '\n';
    return ExitCode::Ok;
  }
  if (options.initRules) {
    store::createRulesDatabase(
        *options.initRules,
        options.starter ? store::RulesContents::Starter : store::RulesContents::Plain);
    writeMessageLine("created rules database " + engine::inQuotes(*options.initRules));
    return ExitCode::Ok;
  }
  return runSession(options, argv0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return cli::toStatus(run(cli::parseCommandLine(argc, argv), argv[0]));
  } catch (const cli::UsageError& e) {
    writeMessageLine("loomwick-cli: " + e.text);
    std::cerr << cli::usageText();
    return cli::toStatus(ExitCode::Usage);
  } catch (const std::exception& e) {
    // loomwick::Error and the library's own exceptions both carry a finished message.
    writeMessageLine(std::string("error: ") + e.what());
    return cli::toStatus(ExitCode::Failed);
  }
}
