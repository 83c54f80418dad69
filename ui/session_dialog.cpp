/*
 * A fixed-layout dialog in which the user picks an input folder and an output folder. One
 * QFileSystemModel, listing only directories and drives, is shared by two tree views, one per
 * column. Activating a folder writes its native path into that column's line edit. The Use button
 * copies both boxes into m_sessionPaths when both are non-empty, and Cancel empties them. The
 * caller reads sessionPaths() after the dialog closes. Each tree starts on the process's current
 * directory and keeps it in view while the model loads in the background.
 */
#include "session_dialog.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <memory>
#include <utility>
#include <vector>

#include "artwork.h"
#include "geometry.h"
#include "qt_text.h"

namespace loomwick::ui {
namespace {

QLabel* addLabel(QWidget* parent, const QString& name, const QString& text, QRect place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(place);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// Folders are listed and sorted in the background: keeps the current folder in sight as they
// arrive, until the user moves through the list.
void followCurrentFolder(QTreeView* folders, QFileSystemModel* model) {
  // The connections are shared through a shared_ptr captured by stopFollowing, so the list lives
  // as long as the connections that can still use it.
  auto following = std::make_shared<std::vector<QMetaObject::Connection>>();
  const auto showCurrent = [folders] {
    folders->scrollTo(folders->currentIndex(), QAbstractItemView::PositionAtCenter);
  };
  following->push_back(
      QObject::connect(model, &QFileSystemModel::directoryLoaded, folders, showCurrent));
  following->push_back(
      QObject::connect(model, &QAbstractItemModel::layoutChanged, folders, showCurrent));
  const auto stopFollowing = [following] {
    for (const QMetaObject::Connection& connection : *following) {
      QObject::disconnect(connection);
    }
  };
  // actionTriggered comes only from the user working the scroll bar. The programmatic scrollTo in
  // showCurrent therefore never stops the following.
  QObject::connect(
      folders->verticalScrollBar(), &QScrollBar::actionTriggered, folders, stopFollowing);
  QObject::connect(folders, &QTreeView::pressed, folders, stopFollowing);
  QObject::connect(folders, &QTreeView::expanded, folders, stopFollowing);
}

constexpr std::array<const char*, 2> kColumnNames{"input", "output"};

}  // namespace

SessionDialog::SessionDialog(std::optional<SessionPaths> sessionPaths, QWidget* parent)
    : QDialog(parent), m_sessionPaths(std::move(sessionPaths)) {
  setObjectName(QStringLiteral("sessionDialog"));
  setWindowTitle(QStringLiteral("Starting a Loomwick Session..."));
  const Layout layout = makeFixedDialog(*this, 6360, 4845);

  addPicture(this, QStringLiteral("picture"), kEmblem, layout.rect(120, 120, 645, 825), false);
  addLabel(this,
           QStringLiteral("introLabel"),
           QStringLiteral("To start a Loomwick session you must specify two locations for your "
                          "working files.  Use the directory controls to indicate these paths:"),
           layout.rect(900, 120, 3360, 900));
  buildButtons(layout);

  m_folderModel = new QFileSystemModel(this);
  m_folderModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  // An empty root path starts the model's background listing from the top of the file system.
  m_folderModel->setRootPath(QString());
  buildColumn(layout, 0);
  buildColumn(layout, 1);

  setTabOrder(m_paths[0], m_paths[1]);
  setTabOrder(m_paths[1], m_folders[0]);
  setTabOrder(m_folders[0], m_folders[1]);
  setTabOrder(m_folders[1], m_useButton);
  setTabOrder(m_useButton, m_cancelButton);
  m_paths[0]->setFocus();
  centerOnScreen(*this);
}

// autoDefault is off for both buttons, so Return in a path box presses neither of them.
void SessionDialog::buildButtons(const Layout& layout) {
  auto* use = new QPushButton(QStringLiteral("&Use these directories"), this);
  use->setObjectName(QStringLiteral("useFoldersButton"));
  use->setGeometry(layout.rect(4380, 120, 1860, 390));
  use->setAutoDefault(false);
  connect(use, &QPushButton::clicked, this, &SessionDialog::useFolders);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel Session"), this);
  cancel->setObjectName(QStringLiteral("cancelSessionButton"));
  cancel->setGeometry(layout.rect(4380, 600, 1860, 390));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &SessionDialog::cancelSession);
  m_useButton = use;
  m_cancelButton = cancel;
}

void SessionDialog::buildColumn(const Layout& layout, std::size_t column) {
  const QString name = QString::fromLatin1(kColumnNames[column]);
  // Column 0 starts at 120 and column 1 at 3240. Object names take the column's name as a prefix,
  // for example "inputFolders" and "outputBox".
  const int left = 120 + 3120 * static_cast<int>(column);
  addLabel(this,
           name + QStringLiteral("Heading"),
           column == 0 ? QStringLiteral("Directory containing text files to be input:")
                       : QStringLiteral("Directory that results will be written to:"),
           layout.rect(left, 1080, 3000, 450));
  QTreeView* folders = makeFolderList(column);
  folders->setObjectName(name + QStringLiteral("Folders"));
  folders->setGeometry(layout.rect(left, 1560, 3000, 2370));
  addLabel(this,
           name + QStringLiteral("SpecifiedLabel"),
           QStringLiteral("You have specified:"),
           layout.rect(left, 3990, 3000, 240));
  auto* path = new QLineEdit(this);
  path->setObjectName(name + QStringLiteral("Box"));
  path->setGeometry(layout.rect(left, 4260, 3000, 330));
  m_paths[column] = path;
}

QTreeView* SessionDialog::makeFolderList(std::size_t column) {
  auto* folders = new QTreeView(this);
  folders->setModel(m_folderModel);
  // Only column 0, the folder name, stays visible; size, type and date are hidden.
  for (int hidden = 1; hidden < m_folderModel->columnCount(); ++hidden) {
    folders->hideColumn(hidden);
  }
  folders->header()->hide();
  const QModelIndex workingFolder = m_folderModel->index(QDir::currentPath());
  folders->setCurrentIndex(workingFolder);
  // Every ancestor of the working folder is expanded so that the folder itself can be seen.
  for (QModelIndex above = workingFolder.parent(); above.isValid(); above = above.parent()) {
    folders->expand(above);
  }
  // Connected after the expansions above, so those expand() calls do not stop the following at
  // once.
  followCurrentFolder(folders, m_folderModel);
  connect(folders, &QTreeView::activated, this, [this, column](const QModelIndex& folder) {
    onFolderOpened(column, folder);
  });
  m_folders[column] = folders;
  return folders;
}

void SessionDialog::useFolders() {
  const QString input = m_paths[0]->text();
  const QString output = m_paths[1]->text();
  // Tested before trimming: a box of spaces counts as filled.
  if (!input.isEmpty() && !output.isEmpty()) {
    m_sessionPaths = SessionPaths{trimmedSpaces(input), trimmedSpaces(output)};
  }
  // The dialog is accepted even when a box is empty; m_sessionPaths then stays as it was given.
  // Example: "  C:\in  " and "   " are both non-empty, so they are stored as "C:\in" and "".
  accept();
}

void SessionDialog::cancelSession() {
  m_sessionPaths.reset();
  reject();
}

void SessionDialog::onFolderOpened(std::size_t column, const QModelIndex& folder) {
  // On Windows, for example, "C:/Texts" is shown as "C:\Texts".
  m_paths[column]->setText(QDir::toNativeSeparators(m_folderModel->filePath(folder)));
}

}  // namespace loomwick::ui
