#include "ui_testing.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QWidget>
#include <utility>

#include "loomwick/store/rules_database.h"
#include "qt_text.h"

namespace loomwick::ui::testing {

MessageCapture::MessageCapture(std::function<void(const QString&)> onMessage)
    : m_onMessage(std::move(onMessage)) {
  m_previous = setMessageHandler([this](QWidget*, const Message& message) {
    m_texts.append(message.text);
    m_details.append(message.detail);
    if (message.offerDontShowAgain) {
      ++m_offeredSilence;
    }
    if (m_onMessage) {
      m_onMessage(message.text);
    }
    return m_tick;
  });
}

MessageCapture::~MessageCapture() { setMessageHandler(std::move(m_previous)); }

RulesFile::RulesFile() : m_path(toPath(m_folder.filePath(QStringLiteral("loomwick.mdb")))) {
  if (m_folder.isValid()) {
    store::createRulesDatabase(m_path);
  }
}

bool RulesFile::exec(const QString& statement) const {
  const QString name = QStringLiteral("loomwick-test-sql");
  bool done = false;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(fromPath(m_path));
    if (database.open()) {
      QSqlQuery query(database);
      done = query.exec(statement);
    }
  }
  QSqlDatabase::removeDatabase(name);
  return done;
}

QStringList RulesFile::rows(const QString& select) const {
  const QString name = QStringLiteral("loomwick-test-rows");
  QStringList rows;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(fromPath(m_path));
    database.open();
    QSqlQuery query(database);
    if (!query.exec(select)) {
      rows.append(QStringLiteral("error: ") + query.lastError().text());
    }
    while (query.next()) {
      QStringList values;
      for (int i = 0; i < query.record().count(); ++i) {
        values.append(query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
      }
      rows.append(values.join(u'|'));
    }
  }
  QSqlDatabase::removeDatabase(name);
  return rows;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList tabOrder(QWidget* first) {
  QStringList names;
  QWidget* window = first->window();
  QWidget* widget = first;
  do {
    if (widget->isEnabled() && widget->isVisibleTo(window) &&
        (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
      names.append(widget->objectName());
    }
    widget = widget->nextInFocusChain();
  } while (widget != first && widget != nullptr);
  return names;
}

}  // namespace loomwick::ui::testing
