#include "rules_file.h"

#include <QDir>
#include <exception>
#include <system_error>

#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_file.h"
#include "messages.h"
#include "qt_text.h"

namespace loomwick::ui {

bool offerRulesDatabase(const std::filesystem::path& path, QWidget* parent) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    return true;
  }
  const QString shownPath = QDir::toNativeSeparators(fromPath(path));
  // A database made under a name meant for text would read as one, but would surprise whoever
  // opens it in an editor.
  if (store::rulesFormatOf(path) == store::RulesFormat::Text) {
    showMessage(parent,
                QStringLiteral("The rules file was not found:\n%1\n\nSessions cannot run until it "
                               "is there. Write it in a text editor, or export a rules database "
                               "to it with: loomwick-cli --export-rules DATABASE FILE")
                    .arg(shownPath));
    return false;
  }
  // A first start: the starter rules make an ordinary folder of text files a site at once, while
  // the bare defaults know no file type.
  const int choice =
      askMessage(parent,
                 QStringLiteral("The rules database was not found:\n%1\n\n"
                                "Create a new one with the starter rules, ready for a folder of "
                                "text files, or with the bare default settings?")
                     .arg(shownPath),
                 {QStringLiteral("Create with the &starter rules"),
                  QStringLiteral("Create with the &default settings"),
                  QStringLiteral("&Cancel")});
  if (choice != 0 && choice != 1) {
    showMessage(parent,
                QStringLiteral("Loomwick expects its rules database at:\n%1\n\n"
                               "Sessions cannot run until it is there.")
                    .arg(shownPath));
    return false;
  }
  try {
    store::createRulesDatabase(
        path, choice == 0 ? store::RulesContents::Starter : store::RulesContents::Plain);
  } catch (const std::exception& e) {
    showMessage(parent,
                QStringLiteral("Loomwick could not create the rules database %1. Check that you "
                               "may write its folder, or start Loomwick with --rules naming a "
                               "rules database.")
                    .arg(inQuotes(path)),
                toQString(e.what()));
    return false;
  }
  return true;
}

}  // namespace loomwick::ui
