#include "rules_file.h"

#include <QDir>
#include <QMessageBox>
#include <exception>
#include <system_error>

#include "loomwick/store/rules_database.h"
#include "messages.h"
#include "qt_text.h"

namespace loomwick::ui {

bool offerRulesDatabase(const std::filesystem::path& path, QWidget* parent) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    return true;
  }
  const QString shownPath = QDir::toNativeSeparators(fromPath(path));
  const auto answer =
      QMessageBox::question(parent,
                            QString::fromLatin1(kMessageTitle),
                            QStringLiteral("The rules database was not found:\n%1\n\n"
                                           "Create a new one with the default settings?")
                                .arg(shownPath),
                            QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::Yes);
  if (answer != QMessageBox::Yes) {
    showMessage(parent,
                QStringLiteral("Loomwick expects its rules database at:\n%1\n\n"
                               "Sessions cannot run until it is there.")
                    .arg(shownPath));
    return false;
  }
  try {
    store::createRulesDatabase(path);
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
