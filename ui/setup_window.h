#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <filesystem>

class QLineEdit;
class QPlainTextEdit;
class QSqlTableModel;
class QTableView;

namespace loomwick::ui {

class AppendRowModel;

// "Setup": explanations, three grids over FileTypes, Groups and Constraints, and the four global
// settings. Every way of closing stores the grids' pending rows and the four settings.
// The grids use a database connection of their own, made and removed by this window.
class SetupWindow : public QDialog {
  Q_OBJECT

 public:
  explicit SetupWindow(std::filesystem::path rulesPath, QWidget* parent = nullptr);
  ~SetupWindow() override;

  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  void done(int result) override;

 private:
  struct Grid {
    QSqlTableModel* table = nullptr;
    AppendRowModel* rows = nullptr;
    QTableView* view = nullptr;
  };

  void buildPages();
  Grid makeGrid(QWidget* page, int number, std::string_view tableName, QRect place);
  void loadSetup();
  void saveGlobalSettings();
  void storePendingRows();
  void deleteSelectedRows(const Grid& grid);
  void reportTableError(const QSqlTableModel& table);

  std::filesystem::path m_rulesPath;
  QString m_connectionName;
  std::array<Grid, 3> m_grids{};
  QLineEdit* m_endOfLine = nullptr;
  QPlainTextEdit* m_header = nullptr;
  QPlainTextEdit* m_footer = nullptr;
  QLineEdit* m_indexPageName = nullptr;
  // As loaded, so that an untouched multi-line box is written back byte for byte.
  QString m_loadedHeader;
  QString m_loadedFooter;
  bool m_settingsLoaded = false;
  bool m_closing = false;
};

}  // namespace loomwick::ui
