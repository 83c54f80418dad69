/*
 * Starts the desktop program. It answers --help and --version straight from argv, then builds the
 * QApplication and turns the remaining words into Options. From those it chooses a rules path,
 * offers the rules database and shows MainWindow with the session words joined by spaces. Once the
 * event loop returns, it waits for any previews still being made, then returns the loop's status.
 */
#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <string_view>

#include "artwork.h"
#include "loomwick/engine/exit_codes.h"
#include "loomwick/engine/files.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/version.h"
#include "main_window.h"
#include "preview_dialog.h"
#include "qt_text.h"
#include "rules_file.h"

namespace {

using loomwick::engine::ExitCode;
using loomwick::engine::toStatus;

// Printed to stdout for --help and to stderr when the arguments are unusable.
constexpr const char* kUsage =
    "usage: loomwick [--rules FILE | --user-rules] [SESSION...]\n"
    "  SESSION       input folder, a comma, output folder (the words are joined by single\n"
    "                spaces); used when the session dialog leaves the folders empty\n"
    "  --rules       the rules, a database or TOML text (default: loomwick.mdb beside the\n"
    "                program, else the user's own, as --user-rules)\n"
    "  --user-rules  the rules database loomwick.mdb in the user's own data folder, for an\n"
    "                installed program whose folder the user cannot write\n"
    "  --version     show the program's version\n";

// valid is cleared only when --rules is the last word, leaving no file name.
struct Options {
  QString rulesPath;
  bool userRules = false;
  QStringList session;
  bool valid = true;
};

// Index 0 is the program name, so parsing starts at 1. For example, "--user-rules in , out --rules
// x" gives userRules true and the session "in", ",", "out", "--rules", "x", because every word
// after the first session word is taken as it stands.
Options parseArguments(const QStringList& arguments) {
  Options options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Once the session has begun, every further word belongs to it.
    if (!options.session.isEmpty()) {
      options.session.append(argument);
    } else if (argument == QLatin1String("--rules")) {
      if (i + 1 >= arguments.size()) {
        options.valid = false;
        break;
      }
      // Consumes the following word as the file name; a second --rules replaces the first.
      options.rulesPath = arguments[++i];
    } else if (argument == QLatin1String("--user-rules")) {
      options.userRules = true;
    } else {
      options.session.append(argument);
    }
  }
  return options;
}

// An explicit --rules path wins; otherwise --user-rules picks the user's database and the plain
// case searches beside the program.
std::filesystem::path chooseRulesPath(const Options& options) {
  if (!options.rulesPath.isEmpty()) {
    return loomwick::ui::toPath(options.rulesPath);
  }
  // The same lookup as loomwick-cli's, so that both programs find the user's rules.
  std::filesystem::path path =
      options.userRules ? loomwick::store::userRulesPath()
                        : loomwick::store::findRulesDatabase(
                              loomwick::ui::toPath(QCoreApplication::applicationDirPath()));
  // An empty path means the lookup found nothing, so the default location is used.
  if (path.empty()) {
    path = loomwick::store::defaultRulesPath(
        loomwick::ui::toPath(QCoreApplication::applicationDirPath()));
  }
  // Made here, so that the offer to create the rules database can be taken up.
  QDir().mkpath(loomwick::ui::fromPath(path.parent_path()));
  return path;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before the window system is needed, so that it works without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return toStatus(ExitCode::Ok);
    }
    if (argument == "--version") {
      std::printf("loomwick %s\n", loomwick::kVersion);
      return toStatus(ExitCode::Ok);
    }
  }
  loomwick::engine::raiseOpenFileLimit();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Loomwick"));
  QApplication::setApplicationVersion(QString::fromLatin1(loomwick::kVersion));
  QApplication::setWindowIcon(loomwick::ui::windowIcon());

  const Options options = parseArguments(QApplication::arguments());
  if (!options.valid) {
    std::fputs(kUsage, stderr);
    return toStatus(ExitCode::Usage);
  }

  // --rules and --user-rules together are rejected before any path is chosen.
  if (options.userRules && !options.rulesPath.isEmpty()) {
    std::fputs(kUsage, stderr);
    return toStatus(ExitCode::Usage);
  }
  const std::filesystem::path rulesPath = chooseRulesPath(options);

  loomwick::ui::offerRulesDatabase(rulesPath);
  loomwick::ui::MainWindow window(rulesPath, options.session.join(QLatin1Char(' ')));
  window.show();
  const int status = QApplication::exec();
  // A preview still being made for a closed dialog ends before the program does.
  while (loomwick::ui::PreviewDialog::previewsBeingMade() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return status;
}
