#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSqlDatabase;
class QSqlError;
class QSqlTableModel;
class QTabWidget;
class QTableView;
class QTemporaryDir;

namespace loomwick::ui {

class AppendRowModel;

// "Setup": explanations, three grids over FileTypes, Groups and Constraints, the four global
// settings and the site options. Every way of closing stores what changed: the grids' pending
// rows, the four settings and the site options; when that fails, Setup stays open with the typed
// values and offers Retry. The grids use a database connection of their own, made and
// removed by this window. A rules database that is locked by another program or cannot be
// written is shown read-only and never written; so are rules kept as TOML text, with a note on
// how to change them.
class SetupWindow : public QDialog {
  Q_OBJECT

 public:
  explicit SetupWindow(std::filesystem::path rulesPath, QWidget* parent = nullptr);
  ~SetupWindow() override;

  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // False when the rules database is shown read-only (or not at all).
  [[nodiscard]] bool isWritable() const { return m_access == Access::ReadWrite; }

  // The session's input folder (ending in the separator), so that "Preview a file..." frames a
  // file as a run of that folder does; empty: each file's own folder.
  void setSessionInputFolder(std::string folder) { m_sessionInputFolder = std::move(folder); }

  void done(int result) override;

 private:
  enum class Access { ReadWrite, ReadOnly, Locked, Unavailable, Text };

  struct Grid {
    QString tableName;
    QSqlTableModel* table = nullptr;
    AppendRowModel* rows = nullptr;
    QTableView* view = nullptr;
  };

  struct SiteOptionEditor {
    std::string_view id;
    QWidget* editor = nullptr;
  };

  void buildPages(const Layout& layout);
  QTabWidget* makeTabs(const Layout& layout, std::vector<QWidget*>& pages);
  void buildGridPages(const Layout& layout, const std::vector<QWidget*>& pages);
  void buildGlobalSettingsPage(const Layout& layout, QWidget* page);
  void buildSiteOptionsPage(const Layout& layout, QWidget* page);
  void buildAboutPage(const Layout& layout, QWidget* page);
  Grid makeGrid(QWidget* page, const QString& name, std::string_view tableName, QRect place);
  void addGridActions(const Grid& grid, const QString& name);

  void openDatabase();
  bool copyRulesText();
  void showTextNote(const Layout& layout);
  [[nodiscard]] Access probeAccess(QSqlDatabase& database, QSqlError& failure);
  void reportAccess(const QSqlError& failure);
  void reopenReadOnly(QSqlDatabase& database) const;
  bool offerToFillEmptyFile();
  void loadSetup();
  void loadGrids();
  void loadSettings();
  void loadSiteOptions();
  void showUnread(QLabel* line, const QString& reason);
  void showReadOnly();
  // Each stores what changed since it was read and returns why it could not, or nothing.
  QString saveGlobalSettings();
  QString saveSiteOptions();
  QString storePendingRows();
  QString storeChanges();
  void storeRow(const Grid& grid);
  void deleteSelectedRows(const Grid& grid);
  void reportTableError(const Grid& grid, const QString& what);
  void rereadTable(const Grid& grid);

  std::filesystem::path m_rulesPath;
  // What is read: the rules database itself, or a copy of the rules text made into one.
  std::filesystem::path m_readPath;
  std::unique_ptr<QTemporaryDir> m_textCopy;
  std::string m_sessionInputFolder;
  QString m_connectionName;
  Access m_access = Access::Unavailable;
  bool m_readable = false;
  std::array<Grid, 3> m_grids{};
  QLineEdit* m_endOfLine = nullptr;
  QPlainTextEdit* m_header = nullptr;
  QPlainTextEdit* m_footer = nullptr;
  QLineEdit* m_indexPageName = nullptr;
  std::vector<SiteOptionEditor> m_siteOptions;
  QLabel* m_settingsUnread = nullptr;
  QLabel* m_siteOptionsUnread = nullptr;
  QString m_unreadReason;  // why nothing could be read, when the file could not be opened
  // As loaded (or last stored), so that only a change is written, and an untouched multi-line
  // box byte for byte.
  QString m_loadedEndOfLine;
  QString m_loadedHeader;
  QString m_loadedFooter;
  QString m_loadedIndexPageName;
  std::vector<QString> m_loadedSiteOptions;
  bool m_settingsLoaded = false;
  bool m_siteOptionsLoaded = false;
  bool m_closing = false;
};

}  // namespace loomwick::ui
