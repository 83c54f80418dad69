/*
 * Builds the CLI11 parser for loomwick-cli and turns its arguments into an Options value, turning
 * every refusal into a UsageError. parseCommandLine gets a parser from makeParser, whose options
 * and callbacks write straight into that Options object. It then rejects leftover words other than
 * "--" and returns at once for --help or --version. Otherwise checkCombinations checks which
 * options go together in a fixed order, and converts the options kept as text (--set, --jobs,
 * --port) into their typed fields. helpText builds a second, throwaway parser only to render its
 * help, so the help always matches the definitions.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "loomwick/engine/exit_codes.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"

namespace loomwick::cli {
namespace {

// Upper bound for --jobs: parseNumber refuses anything above it, so "--jobs 300" is a usage error
// rather than 300 threads.
constexpr unsigned kMaxJobs = 256;

// The --help text prints this through SynopsisFormatter::make_usage, and usageText shows it alone
// under a usage error.
constexpr std::string_view kSynopsis =
    "usage: loomwick-cli [--rules FILE] [RUN OPTIONS] [--] SESSION...\n"
    "       loomwick-cli [--rules FILE] [RUN OPTIONS] --input DIR --output DIR\n"
    "       loomwick-cli [--rules FILE] --serve [--port N] [--bind ADDR] SESSION...\n"
    "       loomwick-cli [--rules FILE] --preview FILE [--trace]\n"
    "       loomwick-cli --init-rules FILE [--starter]\n"
    "       loomwick-cli --export-rules DB FILE.toml|- [--force] | --import-rules FILE.toml DB\n"
    "       loomwick-cli --help | --version\n";

// CLI11 writes its own one-line synopsis; ours names the forms that go together, and the
// description follows it.
class SynopsisFormatter final : public CLI::Formatter {
 public:
  // Empty because make_usage already appends the app's description after the synopsis; otherwise
  // the description would appear twice.
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
    return std::string(kSynopsis) + "\n" + app->get_description() + "\n";
  }
};

// One line per entry of the engine's exit-code table: two spaces, the status number, two spaces
// and the meaning, such as "\n  2  the command line ...".
std::string exitStatusFooter() {
  std::string footer = "Exit status:";
  for (const engine::ExitCodeText& entry : engine::kExitCodeTexts) {
    footer +=
        "\n  " + std::to_string(engine::toStatus(entry.code)) + "  " + std::string(entry.meaning);
  }
  return footer;
}

// The --set help, from the engine's table of site options.
std::string siteOptionsHelp() {
  // Each option shows as id=TEXT when its table entry lists no values, else as id= followed by its
  // values joined by "|", such as id=a|b, with the explanation on the next line.
  std::string help = "override a site option for this run (repeatable):";
  for (const engine::SiteOptionInfo& option : engine::kSiteOptions) {
    help += "\n  ";
    help += option.id;
    help += "=";
    if (option.values.empty()) {
      help += "TEXT";
    } else {
      for (std::size_t k = 0; k < option.values.size(); ++k) {
        if (k > 0) help += "|";
        help += option.values[k];
      }
    }
    help += "\n      ";
    help += option.explanation;
  }
  return help;
}

// Splits at the first '=', so the value may itself hold '='. With no '=', substr takes the whole
// text as the id, and the error then lists every known id. On success it returns the id as the
// table entry holds it and everything after the '='.
std::pair<std::string, std::string> parseSiteOption(const std::string& text) {
  const std::size_t equals = text.find('=');
  const std::string id = text.substr(0, equals);
  if (equals == std::string::npos || engine::findSiteOption(id) == nullptr) {
    std::string ids;
    for (const engine::SiteOptionInfo& option : engine::kSiteOptions) {
      ids += (ids.empty() ? "" : ", ") + std::string(option.id);
    }
    throw UsageError{"--set needs ID=VALUE with one of the site options " + ids + ", not " +
                     engine::inQuotes(text)};
  }
  return {std::string(engine::findSiteOption(id)->id), text.substr(equals + 1)};
}

// Joins with single spaces, so {"a", "b"} gives "a b"; no words give an empty string.
std::string joinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += words[k];
  }
  return joined;
}

// The folders given as --input and --output, apart from any session text.
engine::SessionFolders& foldersOf(Options& options) {
  // The first --input or --output replaces a session text held so far. Giving both forms is still
  // refused later by checkCombinations, whichever came first.
  if (!std::holds_alternative<engine::SessionFolders>(options.session)) {
    options.session = engine::SessionFolders{};
  }
  return std::get<engine::SessionFolders>(options.session);
}

// Two folders given apart take the separator the session text would have given them.
void endWithSeparators(engine::SessionFolders& folders) {
  // Both folders must be non-empty, and each gets the native separator appended when it does not
  // already end with one.
  for (std::string* folder : {&folders.input, &folders.output}) {
    if (folder->empty()) throw UsageError{"--input and --output need a folder each"};
    if (folder->back() != engine::kNativeSeparator) folder->push_back(engine::kNativeSeparator);
  }
}

// CLI11 hands over exactly the two files the option expects.
FilePair pairOf(const std::vector<std::string>& files) { return {files.at(0), files.at(1)}; }

// The parser keeps references to `options` and writes into it during parse, so `options` must
// outlive the returned app.
std::unique_ptr<CLI::App> makeParser(Options& options) {
  auto app = std::make_unique<CLI::App>(
      "Converts every file of the input folder into a page in the output folder and writes the\n"
      "index page there.",
      "loomwick-cli");
  app->formatter(std::make_shared<SynopsisFormatter>());
  // Width of the options column in --help.
  app->get_formatter()->column_width(22);
  // A repeated option keeps its last value, as it always has.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Our own flag, so that a bad argument beside --help is still reported.
  app->set_help_flag();
  // Unknown arguments are collected rather than thrown by CLI11, so parseCommandLine can let a
  // lone "--" through and name any other one itself.
  app->allow_extras();

  app->add_flag("-h,--help", options.help, "show this help");
  app->add_flag("--version", options.version, "show the program's version");
  app->add_option(
         "--rules",
         options.rules,
         "the rules: an SQLite rules database or TOML text, told by what FILE holds (default: "
         "loomwick.mdb beside this program, else the user's own)")
      ->type_name("FILE");
  app->add_flag("--user-rules",
                options.userRules,
                "the rules database loomwick.mdb in the user's own data folder, as the desktop "
                "program's --user-rules");
  // --jobs, --port and --set stay text until checkCombinations: a CLI11 check would stop the
  // parse first, and "--json --jobs 0" would name --jobs instead of --json.
  app->add_option("--jobs", "files converted at the same time (default: one per core)")
      ->type_name("N");
  app->add_flag(
      "-q,--quiet", options.quiet, "no progress and no summary; errors and warnings still show");
  app->add_flag("--clean",
                options.clean,
                "keep a manifest of the files written, and remove the pages it lists that this "
                "run did not write");
  app->add_flag("--incremental",
                options.incremental,
                "keep a manifest, and take as they are the pages whose input, rules and page are "
                "unchanged since they were written");
  app->add_flag("--dry-run",
                options.dryRun,
                "write nothing; print, per input file, its name, page, file type, group and title "
                "(tab-separated), then the index page's name");
  app->add_flag("--json",
                options.json,
                "with --dry-run: the same as one JSON object per line on standard output, "
                "messages included");
  app->add_flag("--watch",
                options.watch,
                "after the run, watch the input folder and the rules file and run again, "
                "incrementally, after each change; Ctrl-C ends");
  app->add_flag("--serve",
                options.serve,
                "as --watch, and serve the output folder at http://127.0.0.1:8080/ (or the next "
                "free port up to 8099); open pages reload after each run");
  // Not bound to a field: checkCombinations reads it as text through app["--port"] and converts it
  // only when --serve is given.
  app->add_option("--port", "with --serve: the port (0: any free one)")->type_name("N");
  app->add_option("--bind",
                  options.bind,
                  "with --serve: the address to listen on (default 127.0.0.1 and ::1; any other "
                  "makes the site visible to the network)")
      ->type_name("ADDR");
  app->add_option_function<std::string>(
         "--input",
         [&options](const std::string& folder) { foldersOf(options).input = folder; },
         "the input folder (instead of SESSION)")
      ->type_name("DIR");
  app->add_option_function<std::string>(
         "--output",
         [&options](const std::string& folder) { foldersOf(options).output = folder; },
         "the output folder (instead of SESSION)")
      ->type_name("DIR");
  app->add_option(
         "--init-rules", options.initRules, "create a new rules database with the default settings")
      ->type_name("FILE");
  // TakeAll with an unbounded count keeps every --set in order. allow_extra_args(false) makes each
  // --set take exactly one word, so the words after it still go to SESSION.
  app->add_option("--set")
      ->description(siteOptionsHelp())
      ->type_name("ID=VALUE")
      ->expected(CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app->add_flag("--strict",
                options.strict,
                "exit with status 1 when the run gave any warning or \"Error condition\"; also "
                "list the rules that changed no line");
  app->add_flag("--all-messages",
                options.allMessages,
                "show every \"Error condition\" line, not only the first 3 of each rule in each "
                "file, and list the rules that changed no line");
  app->add_flag(
      "--starter", options.starter, "with --init-rules: a rules database ready for a text folder");
  // Exactly two words go to pairOf. The Throw policy makes a second --export-rules a parse error
  // instead of taking the last.
  app->add_option_function<std::vector<std::string>>(
         "--export-rules",
         [&options](const std::vector<std::string>& files) { options.exportRules = pairOf(files); },
         "write the rules database DB as TOML text to FILE.toml, or to standard output "
         "for -; an existing FILE.toml is kept unless --force")
      ->expected(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->option_text("DB FILE.toml");
  app->add_flag("--force",
                options.force,
                "with --export-rules: replace FILE.toml when it exists (a regular file only)");
  app->add_option_function<std::vector<std::string>>(
         "--import-rules",
         [&options](const std::vector<std::string>& files) { options.importRules = pairOf(files); },
         "make the rules database DB hold exactly the rules of FILE.toml (a new DB is "
         "created)")
      ->expected(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->option_text("FILE.toml DB");
  app->add_option("--preview",
                  options.preview,
                  "write to standard output the page FILE would become; nothing is written, and a "
                  "session given is not run")
      ->type_name("FILE");
  app->add_flag("--trace",
                options.trace,
                "with --preview: for each line a rule changed, its line number, constraint row, "
                "kind, and the line before and after, on standard error");
  app->add_flag("--check-links",
                options.checkLinks,
                "after the run, warn of each HREF or SRC in the pages and the index that names a "
                "missing file");
  // The positional words, all of them, joined into one session text; --input and --output fill the
  // folder form instead.
  app->add_option_function<std::vector<std::string>>(
         "SESSION",
         [&options](const std::vector<std::string>& words) { options.session = joinWords(words); },
         "\"input folder,output folder\"; several words are joined by single spaces")
      ->type_name("");
  app->footer(exitStatusFooter());
  return app;
}

// A whole decimal number from `low` to `high`, or a usage error naming the option.
unsigned parseNumber(const std::string& text, std::string_view option, unsigned low,
                     unsigned high) {
  // from_chars refuses a sign, a leading space and overflow. stop != end refuses trailing text
  // such as "4x". For example, "--jobs 0" fails the low bound of 1 with "--jobs needs a number
  // from 1 to 256, not ...".
  unsigned number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || number < low || number > high) {
    throw UsageError{std::string(option) + " needs a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not " + engine::inQuotes(text)};
  }
  return number;
}

// Which options go together, checked here rather than with CLI11's needs and excludes: CLI11
// checks those in the order the options are defined (the order of --help), and takes a flag
// given as "--json=false" as given, while the first fault named, in this order, is what users
// and scripts see.
Options checkCombinations(const CLI::App& app, Options options) {
  // --set is checked first, so a bad site option is named before any fault in how the options
  // combine.
  if (app.count("--set") > 0) {
    for (const std::string& text : app["--set"]->as<std::vector<std::string>>()) {
      options.siteOptions.push_back(parseSiteOption(text));
    }
  }
  if (options.json && !options.dryRun) throw UsageError{"--json goes with --dry-run"};
  // Taken before the --rules/--user-rules conflict check below because the export, import and init
  // checks refuse either form of rules.
  const bool hasRules = app.count("--rules") > 0 || options.userRules;
  if (options.userRules && app.count("--rules") > 0) {
    throw UsageError{"give --rules or --user-rules, not both"};
  }
  if (app.count("--jobs") > 0) {
    // Parsed only after the checks above, so "--json --jobs 0" names --json as the first fault.
    options.jobs = parseNumber(app["--jobs"]->as<std::string>(), "--jobs", 1, kMaxJobs);
  }
  const bool hasInput = app.count("--input") > 0, hasOutput = app.count("--output") > 0;
  const bool hasWords = app.count("SESSION") > 0;
  if (hasInput != hasOutput) throw UsageError{"--input and --output go together"};
  if (hasInput && hasWords) {
    throw UsageError{"give the folders either as --input and --output or as SESSION, not both"};
  }
  const bool hasSession = hasInput || hasWords;
  const bool hasInit = app.count("--init-rules") > 0, hasPreview = app.count("--preview") > 0;
  const bool hasExport = app.count("--export-rules") > 0,
             hasImport = app.count("--import-rules") > 0;
  const bool hasPort = app.count("--port") > 0, hasBind = app.count("--bind") > 0;
  // Checked before --serve is read, so --port alone is refused here rather than silently ignored.
  if ((hasPort || hasBind) && !options.serve) {
    throw UsageError{"--port and --bind go with --serve"};
  }
  if (options.serve || options.watch) {
    if (options.dryRun || hasPreview || hasInit || hasExport || hasImport) {
      throw UsageError{std::string(options.serve ? "--serve" : "--watch") +
                       " takes no --dry-run, --preview, --init-rules, --export-rules or "
                       "--import-rules"};
    }
    // --serve implies --watch, so later code sees watch set whenever serve is.
    options.watch = true;
  }
  if (options.serve) {
    if (!hasSession) throw UsageError{"--serve needs a session"};
    // An explicit "--bind ''" is refused instead of replacing the default address with nothing.
    if (hasBind && options.bind.empty()) throw UsageError{"--bind needs an address"};
    if (hasPort) {
      // 0 is accepted here; the option's help gives it as any free port.
      options.port = static_cast<std::uint16_t>(
          parseNumber(app["--port"]->as<std::string>(), "--port", 0, 65535));
    }
  }
  if (hasExport || hasImport) {
    if (hasExport && hasImport) throw UsageError{"give --export-rules or --import-rules, not both"};
    // hasRules covers both --rules and --user-rules, and hasSession covers both session forms.
    if (hasRules || hasSession || hasInit || hasPreview) {
      throw UsageError{"--export-rules and --import-rules take no session and no other task"};
    }
  }
  // A --force without --export-rules is refused rather than ignored.
  if (options.force && !hasExport) throw UsageError{"--force goes with --export-rules"};
  // --preview tolerates a session (its help says a session given is not run), but not the tasks
  // that write.
  if (hasPreview) {
    if (hasInit || options.checkLinks || options.clean) {
      throw UsageError{
          "--preview writes nothing: it takes no --init-rules, --check-links or --clean"};
    }
  } else if (options.trace) {
    throw UsageError{"--trace goes with --preview"};
  }
  if (options.checkLinks && !hasSession) throw UsageError{"--check-links goes with a session"};
  // --init-rules stands alone apart from --starter; --starter without it is refused.
  if (hasInit) {
    if (hasRules || hasSession) throw UsageError{"--init-rules takes no session and no --rules"};
  } else if (options.starter) {
    throw UsageError{"--starter goes with --init-rules"};
  }
  // Only the folder form gets separators; a session text is returned as typed.
  if (auto* folders = std::get_if<engine::SessionFolders>(&options.session)) {
    endWithSeparators(*folders);
  }
  return options;
}

}  // namespace

// CLI11's parse errors become UsageError with CLI11's own message. Leftover words are checked
// before --help, so a bad argument beside --help is still reported.
Options parseCommandLine(int argc, const char* const* argv) {
  Options options;
  const auto app = makeParser(options);
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  // CLI11 lists the "--" that ends the options among the arguments it did not take.
  for (const std::string& extra : app->remaining()) {
    if (extra != "--") throw UsageError{"unknown option " + engine::inQuotes(extra)};
  }
  if (options.help || options.version) {
    // A fresh Options drops every other parsed value, so --help or --version skips the combination
    // checks and ignores anything else given.
    Options answer;
    answer.help = options.help;
    answer.version = options.version;
    return answer;
  }
  return checkCombinations(*app, std::move(options));
}

// makeParser needs fields to bind, so a throwaway Options serves; only the rendered help is kept.
std::string helpText() {
  Options unused;
  return makeParser(unused)->help();
}

// The same synopsis lines that head --help, without description, options or footer.
std::string usageText() { return std::string(kSynopsis); }

}  // namespace loomwick::cli
