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

}  // namespace

SessionDialog::SessionDialog(QString sessionPaths, QWidget* parent)
    : QDialog(parent), m_sessionPaths(std::move(sessionPaths)) {
  setObjectName(QStringLiteral("StartSession"));
  setWindowTitle(QStringLiteral("Starting a Loomwick Session..."));
  makeFixedDialog(*this, 6360, 4845);

  addPicture(this, QStringLiteral("Image1"), kEmblem, {8, 8, 43, 55}, false);
  addLabel(this,
           QStringLiteral("Label1_2"),
           QStringLiteral("To start a Loomwick session you must specify two locations for your "
                          "working files.  Use the directory controls to indicate these paths:"),
           {60, 8, 224, 60});

  std::array<QPushButton*, 2> commands{};
  const std::array<QString, 2> commandCaptions{QStringLiteral("&Use these directories"),
                                               QStringLiteral("&Cancel Session")};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QPushButton(commandCaptions[static_cast<std::size_t>(i)], this);
    button->setObjectName(QStringLiteral("Command1_%1").arg(i));
    button->setGeometry(292, 8 + 32 * i, 124, 26);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, i] { onCommand(i); });
    commands[static_cast<std::size_t>(i)] = button;
  }

  m_folderModel = new QFileSystemModel(this);
  m_folderModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  m_folderModel->setRootPath(QString());
  const QModelIndex workingFolder = m_folderModel->index(QDir::currentPath());

  const std::array<QString, 2> headings{
      QStringLiteral("Directory containing text files to be input:"),
      QStringLiteral("Directory that results will be written to:")};
  // The "You have specified:" labels are numbered 4 (left) and 3 (right).
  const std::array<int, 2> specifiedLabel{4, 3};
  for (int i = 0; i < 2; ++i) {
    const auto column = static_cast<std::size_t>(i);
    const int left = 8 + 208 * i;
    addLabel(this, QStringLiteral("Label1_%1").arg(i), headings[column], {left, 72, 200, 30});

    auto* folders = new QTreeView(this);
    folders->setObjectName(QStringLiteral("Dir1_%1").arg(i));
    folders->setGeometry(left, 104, 200, 158);
    folders->setModel(m_folderModel);
    for (int hidden = 1; hidden < m_folderModel->columnCount(); ++hidden) {
      folders->hideColumn(hidden);
    }
    folders->header()->hide();
    folders->setCurrentIndex(workingFolder);
    for (QModelIndex above = workingFolder.parent(); above.isValid(); above = above.parent()) {
      folders->expand(above);
    }
    // Folders are listed and sorted in the background: keep the current folder in sight as they
    // arrive, until the user moves through the list.
    auto following = std::make_shared<std::vector<QMetaObject::Connection>>();
    const auto showCurrent = [folders] {
      folders->scrollTo(folders->currentIndex(), QAbstractItemView::PositionAtCenter);
    };
    following->push_back(
        connect(m_folderModel, &QFileSystemModel::directoryLoaded, folders, showCurrent));
    following->push_back(
        connect(m_folderModel, &QAbstractItemModel::layoutChanged, folders, showCurrent));
    const auto stopFollowing = [following] {
      for (const QMetaObject::Connection& connection : *following) {
        QObject::disconnect(connection);
      }
    };
    connect(folders->verticalScrollBar(), &QScrollBar::actionTriggered, folders, stopFollowing);
    connect(folders, &QTreeView::pressed, folders, stopFollowing);
    connect(folders, &QTreeView::expanded, folders, stopFollowing);
    connect(folders, &QTreeView::activated, this, [this, i](const QModelIndex& folder) {
      onFolderOpened(i, folder);
    });
    m_folders[column] = folders;

    addLabel(this,
             QStringLiteral("Label1_%1").arg(specifiedLabel[column]),
             QStringLiteral("You have specified:"),
             {left, 266, 200, 16});

    auto* path = new QLineEdit(this);
    path->setObjectName(QStringLiteral("Text1_%1").arg(i));
    path->setGeometry(left, 284, 200, 22);
    m_paths[column] = path;
  }

  setTabOrder(m_paths[0], m_paths[1]);
  setTabOrder(m_paths[1], m_folders[0]);
  setTabOrder(m_folders[0], m_folders[1]);
  setTabOrder(m_folders[1], commands[0]);
  setTabOrder(commands[0], commands[1]);
  m_paths[0]->setFocus();

  fitAllText(*this);
  centerOnScreen(*this);
}

void SessionDialog::onCommand(int index) {
  if (index == 0) {
    const QString input = m_paths[0]->text();
    const QString output = m_paths[1]->text();
    // Tested before trimming: a box of spaces counts as filled.
    if (!input.isEmpty() && !output.isEmpty()) {
      m_sessionPaths = trimmedSpaces(input) + u',' + trimmedSpaces(output);
    }
    accept();
    return;
  }
  m_sessionPaths.clear();
  reject();
}

void SessionDialog::onFolderOpened(int column, const QModelIndex& folder) {
  m_paths[static_cast<std::size_t>(column)]->setText(
      QDir::toNativeSeparators(m_folderModel->filePath(folder)));
}

}  // namespace loomwick::ui
