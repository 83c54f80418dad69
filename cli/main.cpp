// loomwick-cli: converts a folder of text files into a site from the command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "command_line.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/exit_codes.h"
#include "loomwick/engine/files.h"
#include "loomwick/engine/preview.h"
#include "loomwick/engine/run_summary.h"
#include "loomwick/engine/session.h"
#include "loomwick/engine/text.h"
#include "loomwick/linkcheck/link_check.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_file.h"
#include "loomwick/store/rules_toml.h"
#include "loomwick/version.h"
#include "serve.h"
#include "watch.h"

namespace {

namespace cli = loomwick::cli;
namespace linkcheck = loomwick::linkcheck;
namespace engine = loomwick::engine;
namespace store = loomwick::store;
namespace fs = std::filesystem;
using engine::ExitCode;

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
// One JSON object per line on stdout, for scripts. JSON holds only Unicode text: a byte that is
// not UTF-8 (in a file name, say) becomes U+FFFD.
void writeJsonLine(const nlohmann::ordered_json& object) {
  std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
}

std::string_view messageKindName(engine::MessageKind kind) {
  switch (kind) {
    case engine::MessageKind::Usage:
      return "usage";
    case engine::MessageKind::Notice:
      return "notice";
    case engine::MessageKind::Advice:
      return "advice";
    case engine::MessageKind::Error:
      return "error";
    case engine::MessageKind::Warning:
      return "warning";
    case engine::MessageKind::ErrorCondition:
      break;
  }
  return "error condition";
}

class TerminalObserver final : public engine::RunObserver {
 public:
  explicit TerminalObserver(bool showProgress, bool json = false)
      : m_showProgress(showProgress), m_json(json) {}

  void progress(std::string_view text) override {
    if (!m_showProgress) return;
    const std::string shown = engine::escapeControlBytes(text);
    std::fprintf(stderr, "\r%s\033[K", shown.c_str());
    std::fflush(stderr);
    m_lineOpen = true;
  }

  void message(const engine::RunMessage& message) override {
    endProgressLine();
    if (m_errors != nullptr && message.kind == engine::MessageKind::Error) {
      m_errors->push_back(format(message));
    }
    if (!m_json) {
      writeMessageLine(format(message));
      return;
    }
    nlohmann::ordered_json object{
        {"type", "message"}, {"kind", messageKindName(message.kind)}, {"text", message.text}};
    if (!message.detail.empty()) object["detail"] = message.detail;
    if (!message.file.empty()) object["file"] = message.file;
    if (message.line != 0) object["line"] = message.line;
    writeJsonLine(object);
  }

  // From now on, the texts of error messages are also added to `errors` (nullptr: no longer).
  void keepErrors(std::vector<std::string>* errors) { m_errors = errors; }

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
      case engine::MessageKind::Advice:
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
  bool m_json;
  bool m_lineOpen = false;
  std::vector<std::string>* m_errors = nullptr;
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

// One line per planned page on stdout, fields apart by tabs, control bytes escaped so that every
// page keeps one line; then the index page's name.
void printPlan(const engine::RunReport& report, bool json) {
  if (json) {
    for (const engine::PlannedPage& page : report.plannedPages) {
      writeJsonLine({{"type", "page"},
                     {"input", page.input},
                     {"page", page.page},
                     {"fileType", page.fileType},
                     {"group", page.group},
                     {"title", page.title}});
    }
    if (!report.plannedIndexPage.empty()) {
      writeJsonLine({{"type", "index"}, {"page", report.plannedIndexPage}});
    }
    std::cout.flush();
    return;
  }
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

fs::path rulesPathOf(const cli::Options& options, const char* argv0) {
  if (options.rules) return *options.rules;
  if (options.userRules) return store::userRulesPath();
  return store::findRulesDatabase(programFolder(argv0));
}

// The rules of a run or a preview, with the options given by --set in place of the stored ones.
engine::Rules loadRulesFor(const cli::Options& options, const fs::path& path) {
  engine::Rules rules = store::loadRulesFrom(path);
  for (const auto& [id, value] : options.siteOptions) {
    engine::setSiteOption(rules.options, id, value);
  }
  return rules;
}

// The pages the run wrote and its index page, each broken local link a warning, then what was
// checked (unless `quiet`); returns how many links are broken.
std::size_t checkLinks(const engine::RunReport& report, engine::RunObserver& observer, bool quiet) {
  if (report.indexPage.empty()) return 0;
  const fs::path folder = report.indexPage.parent_path();
  const std::string index = report.indexPage.filename().string();
  // A folder's index page lists its subfolders' index pages, so every page of a tree is reached.
  std::vector<std::string> pages{index};
  std::set<std::string> seen{index};
  for (std::size_t at = 0; at < pages.size(); ++at) {
    const std::string page = pages[at];
    if (fs::path(page).filename() != index) continue;
    for (std::string& listed : linkcheck::pagesListedBy(folder, page)) {
      if (seen.insert(listed).second) pages.push_back(std::move(listed));
    }
  }
  std::size_t links = 0;
  const std::vector<linkcheck::BrokenLink> broken = linkcheck::checkLinks(folder, pages, &links);
  for (const linkcheck::BrokenLink& link : broken) {
    engine::RunMessage message;
    message.kind = engine::MessageKind::Warning;
    message.text = linkcheck::brokenLinkText(link);
    observer.message(message);
  }
  if (!quiet) {
    writeMessageLine(
        "checked " + engine::groupedNumber(links) + (links == 1 ? " link in " : " links in ") +
        engine::groupedNumber(pages.size()) + (pages.size() == 1 ? " page: " : " pages: ") +
        (broken.empty() ? std::string("none broken")
                        : engine::groupedNumber(broken.size()) + " broken"));
  }
  return broken.size();
}

std::string traceLine(const engine::RuleTraceStep& step) {
  return "line " + std::to_string(step.lineNumber) + ": constraint row " +
         std::to_string(step.constraintRow) + " (" +
         std::string(engine::constraintKindName(step.kind)) +
         "): " + engine::inQuotes(step.before) + " -> " + engine::inQuotes(step.after);
}

ExitCode preview(const cli::Options& options, const char* argv0) {
  const engine::Rules rules = loadRulesFor(options, rulesPathOf(options, argv0));
  const fs::path& file = *options.preview;
  // With a session given, a file of its tree is named and framed as that run does; without one,
  // the file's own folder stands for the input folder.
  const std::optional<engine::SessionFolders> session = cli::sessionFoldersOf(options.session);
  const std::string folder = session                      ? session->input
                             : file.parent_path().empty() ? std::string()
                                                          : (file.parent_path() / "").string();
  // The page goes out as it is made, as a run writes it; the trace follows the messages.
  TerminalObserver observer(false);
  for (const std::string& warning : rules.warnings) {
    engine::RunMessage message;
    message.kind = engine::MessageKind::Warning;
    message.text = warning;
    observer.message(message);
  }
  std::vector<engine::RuleTraceStep> trace;
  engine::PreviewStreams out;
  out.page = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); };
  out.message = [&observer](engine::RunMessage message) { observer.message(message); };
  if (options.trace) {
    out.trace = [&trace](engine::RuleTraceStep step) { trace.push_back(std::move(step)); };
  }
  static_cast<void>(engine::streamPreview(file, rules, folder, out));
  for (const engine::RuleTraceStep& step : trace) writeMessageLine(traceLine(step));
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    throw loomwick::Error("cannot write the page to standard output");
  }
  return ExitCode::Ok;
}

// `indexPage`, when given, receives the name of the index page the run wrote.
ExitCode runOnce(const cli::Options& options, const engine::RunOptions& runOptions,
                 TerminalObserver& observer, std::stop_token stop,
                 std::string* indexPage = nullptr) {
  // The session text and the two folders given apart go to the engine's two forms of a run.
  engine::RunReport report = std::visit(
      [&](const auto& session) { return engine::runSession(session, runOptions, observer, stop); },
      options.session);
  observer.endProgressLine();
  if (indexPage != nullptr && !report.indexPage.empty()) {
    *indexPage = report.indexPage.filename().string();
  }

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
  if (options.dryRun) {
    printPlan(report, options.json);
  } else {
    if (options.checkLinks) report.warnings += checkLinks(report, observer, options.quiet);
    if (!options.quiet) writeMessageLine(engine::runSummaryText(report));
  }
  // The plan, and the messages under --json, are the run's result: losing them is a failure.
  if ((options.dryRun || options.json) && !std::cout.flush()) {
    throw loomwick::Error(options.dryRun ? "cannot write the plan to standard output"
                                         : "cannot write the messages to standard output");
  }
  if (options.strict && report.warnings + report.errorConditions > 0) return ExitCode::Failed;
  return report.errors == 0 ? ExitCode::Ok : ExitCode::Failed;
}

ExitCode runSession(const cli::Options& options, char** argv) {
  const char* argv0 = argv[0];
  const fs::path rulesPath = rulesPathOf(options, argv0);
  std::stop_source stop;
  stopOnSignals(stop);
  TerminalObserver observer(!options.quiet && !options.json && ::isatty(STDERR_FILENO) != 0,
                            options.json);
  engine::RunOptions runOptions;
  // Under --watch, the folders the latest run read are the ones watched.
  std::atomic<bool> readSubfolders = false;
  runOptions.loadRules = [&rulesPath, &options, &readSubfolders] {
    engine::Rules rules = loadRulesFor(options, rulesPath);
    readSubfolders = rules.options.subfolders == engine::SubfolderHandling::Mirror;
    return rules;
  };
  runOptions.rulesFile = rulesPath;
  runOptions.howToStop = "Ctrl-C";
  runOptions.jobs = options.jobs;
  if (!options.allMessages) runOptions.errorConditionsShown = kErrorConditionsShown;
  runOptions.listUnchangingRules = options.strict || options.allMessages;
  runOptions.clean = options.clean;
  runOptions.incremental = options.incremental;
  runOptions.dryRun = options.dryRun;
  if (!options.watch) return runOnce(options, runOptions, observer, stop.get_token());
  // Each run after the first takes the pages that did not change as they are; the first one
  // writes the manifest that makes that possible.
  runOptions.incremental = true;
  if (options.serve) {
    const cli::ServeSetup setup{rulesPath, programFolder(argv0), argv, writeMessageLine};
    return cli::serveAndWatch(
        options,
        setup,
        [&] {
          cli::ServedRun finished;
          observer.keepErrors(&finished.errors);
          finished.status =
              runOnce(options, runOptions, observer, stop.get_token(), &finished.indexPageName);
          finished.readSubfolders = readSubfolders;
          observer.keepErrors(nullptr);
          return finished;
        },
        stop.get_token());
  }
  const std::optional<fs::path> input = cli::inputFolderOf(options.session);
  if (!input) return runOnce(options, runOptions, observer, stop.get_token());
  const std::optional<engine::SessionFolders> folders = cli::sessionFoldersOf(options.session);
  cli::FolderWatch watch(
      *input, rulesPath, folders ? fs::path(folders->output) : fs::path(), writeMessageLine);
  if (!options.quiet) {
    writeMessageLine("watching " + engine::inQuotes(*input) + " and " +
                     engine::inQuotes(rulesPath) + " for changes; Ctrl-C to stop");
  }
  return cli::watchAndRun(
      watch,
      [&] {
        const ExitCode status = runOnce(options, runOptions, observer, stop.get_token());
        watch.followSubfolders(readSubfolders);
        return status;
      },
      stop.get_token());
}

// "-" is standard output; a file of that name is "./-".
ExitCode exportRules(const cli::FilePair& files, bool force) {
  if (files.to == "-") {
    const std::string text = store::exportedRulesToml(files.from);
    // A reader that goes away (| head -1) ends the export with a message, not a silent signal.
    ::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      throw loomwick::Error(std::string("cannot write the rules to standard output") +
                            (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    return ExitCode::Ok;
  }
  if (!store::exportRulesToml(
          files.from, files.to, force ? store::ExistingFile::Replace : store::ExistingFile::Keep)) {
    throw loomwick::Error(engine::inQuotes(files.to) + " exists; pass --force to replace it");
  }
  writeMessageLine("exported rules database " + engine::inQuotes(files.from) + " to " +
                   engine::inQuotes(files.to));
  return ExitCode::Ok;
}

ExitCode run(const cli::Options& options, char** argv) {
  const char* argv0 = argv[0];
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
  if (options.exportRules) return exportRules(*options.exportRules, options.force);
  if (options.importRules) {
    store::importRulesToml(options.importRules->from, options.importRules->to);
    writeMessageLine("imported " + engine::inQuotes(options.importRules->from) +
                     " into rules database " + engine::inQuotes(options.importRules->to));
    return ExitCode::Ok;
  }
  if (options.preview) return preview(options, argv0);
  return runSession(options, argv);
}

}  // namespace

int main(int argc, char** argv) {
  engine::raiseOpenFileLimit();
  try {
    return engine::toStatus(run(cli::parseCommandLine(argc, argv), argv));
  } catch (const cli::UsageError& e) {
    writeMessageLine("loomwick-cli: " + e.text);
    std::cerr << cli::usageText();
    return engine::toStatus(ExitCode::Usage);
  } catch (const std::exception& e) {
    // loomwick::Error and the library's own exceptions both carry a finished message.
    writeMessageLine(std::string("error: ") + e.what());
    return engine::toStatus(ExitCode::Failed);
  }
}
