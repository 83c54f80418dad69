#pragma once

#include <QSqlRecord>
#include <QSqlTableModel>
#include <QString>
#include <QVariant>

namespace loomwick::ui {

// An editable table of the rules database whose rows are told apart by SQLite's rowid.
//
// The rules tables have no key, so QSqlTableModel would find a row again by all its values: of
// two identical rows, an edit or a deletion would reach both. Here each row also carries its
// rowid, fetched as a last column that the model does not show, and every write names that rowid.
// A table without rowids (created WITHOUT ROWID, which requires a primary key) is left to
// QSqlTableModel, which then finds rows by that key.
class RulesTableModel : public QSqlTableModel {
  Q_OBJECT

 public:
  using QSqlTableModel::QSqlTableModel;

  void setTable(const QString& tableName) override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  bool selectRow(int row) override;

 protected:
  [[nodiscard]] QString selectStatement() const override;
  bool updateRowInTable(int row, const QSqlRecord& values) override;
  bool insertRowIntoTable(const QSqlRecord& values) override;
  bool deleteRowFromTable(int row) override;

 private:
  [[nodiscard]] bool hasRowid() const { return !m_rowidName.isEmpty(); }
  [[nodiscard]] QVariant rowidOf(int row) const;
  bool execute(const QString& statement, const QVariantList& values,
               QVariant* insertedRowid = nullptr);

  // The table's own fields, as read when the table was named; later records of the model also
  // hold the rowid column.
  QSqlRecord m_fields;
  // How this table's rowid is named in SQL; empty for a table without rowids.
  QString m_rowidName;
  // Set while selectRow() reads one row, so that selectStatement() asks for that row alone.
  QVariant m_rowToRead;
  // An inserted row carries no rowid until it is read back; this is the last one SQLite gave.
  QVariant m_insertedRowid;
};

}  // namespace loomwick::ui
