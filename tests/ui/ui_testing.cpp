/*
 * Test helpers for the UI. MessageCapture swaps in a recording message handler for as long as it
 * lives and restores the previous one when destroyed. RulesFile builds a rules database in a
 * temporary folder and reaches it through short-lived SQLite connections of its own. Lock and
 * ReadOnly keep that file locked or unwritable until they are destroyed. The free functions read
 * and write whole files, list named controls whose text overflows, and walk a window's focus chain
 * to give the Tab order.
 */
#include "ui_testing.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <filesystem>
#include <utility>

#include "loomwick/store/rules_database.h"
#include "qt_text.h"

namespace loomwick::ui::testing {

MessageCapture::MessageCapture(std::function<void(const QString&)> onMessage)
    : m_onMessage(std::move(onMessage)) {
  // The lambda captures this, so the object must outlive the installed handler; the destructor
  // puts m_previous back. Each message is recorded before the callback runs, and the same tick is
  // given to every box.
  m_previous = setMessageHandler([this](QWidget* parent, const Message& message) {
    m_parents.append(parent);
    m_texts.append(message.text);
    m_details.append(message.detail);
    if (message.offerDontShowAgain) {
      ++m_offeredSilence;
    }
    m_choices.append(message.choices);
    if (m_onMessage) {
      m_onMessage(message.text);
    }
    Answer answer;
    answer.dontShowAgain = m_tick;
    // Answers are consumed in order, one for each box that offers choices; an OK box with no
    // choices takes none, so it does not shift the queue.
    if (!message.choices.isEmpty() && !m_answers.isEmpty()) {
      answer.choice = m_answers.takeFirst();
    }
    return answer;
  });
}

MessageCapture::~MessageCapture() { setMessageHandler(std::move(m_previous)); }

// m_folder is declared before m_path, so the folder exists when its path is built; the database is
// only created when the folder could be made.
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

// Unlike exec, the connection stays open for the object's lifetime, so the transaction begun here
// keeps its lock; its name differs from those used by exec and rows, so both can still run while a
// Lock is held.
RulesFile::Lock::Lock(const std::filesystem::path& path, const QString& begin)
    : m_name(QStringLiteral("loomwick-test-lock")) {
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
  database.setDatabaseName(fromPath(path));
  if (database.open()) {
    QSqlQuery query(database);
    m_held = query.exec(begin);
  }
}

RulesFile::Lock::~Lock() {
  {
    // The connection is fetched without opening it. The rollback runs only when BEGIN succeeded;
    // it ends the transaction and releases the lock before the connection is removed.
    QSqlDatabase database = QSqlDatabase::database(m_name, false);
    if (m_held) {
      QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
    }
    database.close();
  }
  QSqlDatabase::removeDatabase(m_name);
}

namespace {

bool setImmutable(const std::filesystem::path& path, bool immutable) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (file < 0) {
    return false;
  }
  int flags = 0;
  // Reads the current flags and changes only the immutable bit, so other flags survive; returns
  // false when the open or either ioctl fails.
  bool done = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(file);
  return done;
}

}  // namespace

RulesFile::ReadOnly::ReadOnly(const std::filesystem::path& path) : m_path(path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(path,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove,
                  ignored);
  // Root writes whatever the permissions say.
  if (::geteuid() == 0) {
    m_immutable = setImmutable(path, true);
  }
  // Judged by what the process may actually do, so isReadOnly() is false when neither the removed
  // bits nor the flag took effect.
  m_readOnly = ::access(path.c_str(), W_OK) != 0;
}

RulesFile::ReadOnly::~ReadOnly() {
  namespace fs = std::filesystem;
  // The flag is cleared first, since the permissions of an immutable file cannot be changed; only
  // the owner's write bit is given back.
  if (m_immutable) {
    setImmutable(m_path, false);
  }
  std::error_code ignored;
  fs::permissions(m_path, fs::perms::owner_write, fs::perm_options::add, ignored);
}

QStringList RulesFile::rows(const QString& select) const {
  const QString name = QStringLiteral("loomwick-test-rows");
  QStringList rows;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(fromPath(m_path));
    database.open();
    QSqlQuery query(database);
    // A failed statement leaves one error row, and next() then finds no rows.
    if (!query.exec(select)) {
      rows.append(QStringLiteral("error: ") + query.lastError().text());
    }
    while (query.next()) {
      QStringList values;
      for (int i = 0; i < query.record().count(); ++i) {
        // Example: values 1, NULL and "a" give the row "1|NULL|a".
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

namespace {

bool textFits(const QWidget& control) {
  if (const auto* tabs = qobject_cast<const QTabWidget*>(&control)) {
    return tabs->tabBar()->sizeHint().width() <= tabs->width();
  }
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    // Empty labels and picture labels have no text to overflow. A wrapped label fits when the
    // height it needs at its present width is within its height; an unwrapped label is judged by
    // its preferred width.
    if (label->text().isEmpty() || !label->pixmap().isNull()) {
      return true;
    }
    if (label->wordWrap()) {
      return label->heightForWidth(label->width()) <= label->height();
    }
    return label->sizeHint().width() <= label->width();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    return button->sizeHint().width() <= button->width();
  }
  // Any other kind of widget counts as fitting.
  return true;
}

}  // namespace

QStringList textsThatDoNotFit(const QWidget& window) {
  QStringList names;
  // findChildren searches all descendants, not only direct children.
  for (const QWidget* control : window.findChildren<QWidget*>()) {
    // Controls inside Qt's own compound widgets (tab bars, headers) are laid out by Qt.
    // Hidden controls are checked where they are shown.
    // (A tab bar's scroll buttons are Qt's own, though their names lack the "qt_".)
    if (!control->objectName().isEmpty() && !control->objectName().startsWith(u"qt_") &&
        qobject_cast<const QTabBar*>(control->parentWidget()) == nullptr && !control->isHidden() &&
        !textFits(*control)) {
      names.append(control->objectName());
    }
  }
  return names;
}

QStringList tabOrder(QWidget* first) {
  QStringList names;
  QWidget* window = first->window();
  QWidget* widget = first;
  // A do-while, so `first` itself is tested; the walk stops on coming back to `first` or at a null
  // link. Example: StrongFocus contains the TabFocus bit and passes; ClickFocus does not.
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
