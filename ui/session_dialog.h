#pragma once

#include <QDialog>
#include <QString>
#include <array>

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

  // Button Command1 by element: 0 accepts the two boxes, any other cancels the session.
  void onCommand(int index);

 private:
  void onFolderOpened(int column, const QModelIndex& folder);

  QString m_sessionPaths;
  QFileSystemModel* m_folderModel = nullptr;
  std::array<QTreeView*, 2> m_folders{};
  std::array<QLineEdit*, 2> m_paths{};
};

}  // namespace loomwick::ui
