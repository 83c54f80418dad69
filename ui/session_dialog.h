#pragma once

#include <QDialog>
#include <QString>
#include <array>

#include "geometry.h"

class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QTreeView;

namespace loomwick::ui {

// "StartSession": picks the input folder (column 0) and the output folder (column 1). Its only
// product is the new session paths text, read with sessionPaths() after the dialog has closed.
class SessionDialog : public QDialog {
  Q_OBJECT

 public:
  // `sessionPaths` is the text as it stands; a close request leaves it so.
  explicit SessionDialog(QString sessionPaths, QWidget* parent = nullptr);

  [[nodiscard]] const QString& sessionPaths() const { return m_sessionPaths; }

  // "&Use these directories": takes the two boxes when both are filled, and closes.
  void useFolders();
  // "&Cancel Session": empties the session paths and closes.
  void cancelSession();

 private:
  void buildButtons(const Layout& layout);
  void buildColumn(const Layout& layout, std::size_t column);
  QTreeView* makeFolderList(std::size_t column);
  void onFolderOpened(std::size_t column, const QModelIndex& folder);

  QString m_sessionPaths;
  QFileSystemModel* m_folderModel = nullptr;
  std::array<QTreeView*, 2> m_folders{};
  std::array<QLineEdit*, 2> m_paths{};
  QWidget* m_useButton = nullptr;
  QWidget* m_cancelButton = nullptr;
};

}  // namespace loomwick::ui
