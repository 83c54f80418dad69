#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <optional>

#include "geometry.h"

class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QTreeView;

namespace loomwick::ui {

// The two folders of a session as the user gave them, spaces at both ends removed; either may be
// empty when its box held only spaces. No value at all is the empty session paths.
struct SessionPaths {
  QString input;
  QString output;
  bool operator==(const SessionPaths&) const = default;
};

// "StartSession": picks the input folder (column 0) and the output folder (column 1). Its only
// product is the new session paths, read with sessionPaths() after the dialog has closed: the two
// folders apart, so that a comma in either is only a character of its name.
class SessionDialog : public QDialog {
  Q_OBJECT

 public:
  // `sessionPaths` are the paths as they stand; a close request leaves them so.
  explicit SessionDialog(std::optional<SessionPaths> sessionPaths, QWidget* parent = nullptr);

  [[nodiscard]] const std::optional<SessionPaths>& sessionPaths() const { return m_sessionPaths; }

  // "&Use these directories": takes the two boxes when both are filled, and closes.
  void useFolders();
  // "&Cancel Session": empties the session paths and closes.
  void cancelSession();

 private:
  void buildButtons(const Layout& layout);
  void buildColumn(const Layout& layout, std::size_t column);
  QTreeView* makeFolderList(std::size_t column);
  void onFolderOpened(std::size_t column, const QModelIndex& folder);

  std::optional<SessionPaths> m_sessionPaths;
  QFileSystemModel* m_folderModel = nullptr;
  std::array<QTreeView*, 2> m_folders{};
  std::array<QLineEdit*, 2> m_paths{};
  QWidget* m_useButton = nullptr;
  QWidget* m_cancelButton = nullptr;
};

}  // namespace loomwick::ui
