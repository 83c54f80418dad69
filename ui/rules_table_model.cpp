#include "rules_table_model.h"

#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <algorithm>
#include <array>
#include <utility>

namespace loomwick::ui {
namespace {

// Named so that no field of a rules table is likely to be called the same; a table that does have
// such a field is left to QSqlTableModel.
const QString kRowidColumn = QStringLiteral("Loomwick RowID");

QString quoted(QString identifier) {
  identifier.replace(u'"', QStringLiteral("\"\""));
  return u'"' + identifier + u'"';
}

}  // namespace

void RulesTableModel::setTable(const QString& tableName) {
  QSqlTableModel::setTable(tableName);
  m_fields = record();
  m_rowidName.clear();
  m_rowToRead.clear();
  m_insertedRowid.clear();
  if (m_fields.isEmpty() || m_fields.contains(kRowidColumn)) {
    return;
  }
  // SQLite knows the rowid by three names, each hidden by a field of that name; only the first
  // name not taken by a field is worth asking for, since a table has a rowid or has none.
  const std::array<QString, 3> names{
      QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")};
  const auto name = std::find_if(
      names.begin(), names.end(), [this](const QString& n) { return !m_fields.contains(n); });
  if (name == names.end()) {
    return;
  }
  QSqlQuery probe(database());
  if (probe.exec(QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(*name, quoted(tableName)))) {
    m_rowidName = *name;
    // A key of the table's own would make QSqlTableModel describe a row by that key alone, without
    // the rowid.
    setPrimaryKey(QSqlIndex());
  }
}

int RulesTableModel::columnCount(const QModelIndex& parent) const {
  const int columns = QSqlTableModel::columnCount(parent);
  return hasRowid() ? std::min(columns, m_fields.count()) : columns;
}

QString RulesTableModel::selectStatement() const {
  if (!hasRowid()) {
    return QSqlTableModel::selectStatement();
  }
  QStringList columns;
  for (int i = 0; i < m_fields.count(); ++i) {
    columns.append(quoted(m_fields.fieldName(i)));
  }
  columns.append(m_rowidName + QStringLiteral(" AS ") + quoted(kRowidColumn));
  QString statement = QStringLiteral("SELECT %1 FROM %2")
                          .arg(columns.join(QStringLiteral(", ")), quoted(tableName()));
  if (m_rowToRead.isValid()) {
    return statement +
           QStringLiteral(" WHERE %1 = %2").arg(m_rowidName).arg(m_rowToRead.toLongLong());
  }
  if (!filter().isEmpty()) {
    statement += QStringLiteral(" WHERE ") + filter();
  }
  const QString order = orderByClause();
  if (!order.isEmpty()) {
    statement += u' ' + order;
  }
  return statement;
}

bool RulesTableModel::selectRow(int row) {
  if (!hasRowid()) {
    return QSqlTableModel::selectRow(row);
  }
  QVariant rowid = rowidOf(row);
  if (rowid.isNull()) {
    // Only a row just inserted lacks its rowid, and QSqlTableModel reads it back at once.
    rowid = std::exchange(m_insertedRowid, QVariant());
  }
  if (rowid.isNull()) {
    return false;
  }
  // QSqlTableModel reads the row by a condition on all its values, which the rowid replaces.
  m_rowToRead = rowid;
  const bool read = QSqlTableModel::selectRow(row);
  m_rowToRead.clear();
  return read;
}

bool RulesTableModel::updateRowInTable(int row, const QSqlRecord& values) {
  if (!hasRowid()) {
    return QSqlTableModel::updateRowInTable(row, values);
  }
  QSqlRecord changed(values);
  emit beforeUpdate(row, changed);
  QStringList assignments;
  QVariantList bound;
  for (int i = 0; i < m_fields.count() && i < changed.count(); ++i) {
    if (changed.isGenerated(i)) {
      assignments.append(quoted(m_fields.fieldName(i)) + QStringLiteral(" = ?"));
      bound.append(changed.value(i));
    }
  }
  if (assignments.isEmpty()) {
    return true;
  }
  const QVariant rowid = rowidOf(row);
  if (rowid.isNull()) {
    setLastError(
        QSqlError(QStringLiteral("The row to change is not known in table %1.").arg(tableName()),
                  {},
                  QSqlError::StatementError));
    return false;
  }
  bound.append(rowid);
  return execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                     .arg(quoted(tableName()), assignments.join(QStringLiteral(", ")), m_rowidName),
                 bound);
}

bool RulesTableModel::insertRowIntoTable(const QSqlRecord& values) {
  if (!hasRowid()) {
    return QSqlTableModel::insertRowIntoTable(values);
  }
  QSqlRecord typed(values);
  emit beforeInsert(typed);
  QStringList names;
  QStringList placeholders;
  QVariantList bound;
  for (int i = 0; i < m_fields.count() && i < typed.count(); ++i) {
    if (typed.isGenerated(i)) {
      names.append(quoted(m_fields.fieldName(i)));
      placeholders.append(QStringLiteral("?"));
      bound.append(typed.value(i));
    }
  }
  const QString statement =
      names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(tableName()))
                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(quoted(tableName()),
                                 names.join(QStringLiteral(", ")),
                                 placeholders.join(QStringLiteral(", ")));
  return execute(statement, bound, &m_insertedRowid);
}

bool RulesTableModel::deleteRowFromTable(int row) {
  if (!hasRowid()) {
    return QSqlTableModel::deleteRowFromTable(row);
  }
  emit beforeDelete(row);
  const QVariant rowid = rowidOf(row);
  if (rowid.isNull()) {
    setLastError(
        QSqlError(QStringLiteral("The row to delete is not known in table %1.").arg(tableName()),
                  {},
                  QSqlError::StatementError));
    return false;
  }
  return execute(
      QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quoted(tableName()), m_rowidName), {rowid});
}

QVariant RulesTableModel::rowidOf(int row) const {
  // The values the row had when last read, not those typed since.
  return primaryValues(row).value(kRowidColumn);
}

bool RulesTableModel::execute(const QString& statement, const QVariantList& values,
                              QVariant* insertedRowid) {
  QSqlQuery query(database());
  if (!query.prepare(statement)) {
    setLastError(query.lastError());
    return false;
  }
  for (const QVariant& value : values) {
    query.addBindValue(value);
  }
  if (!query.exec()) {
    setLastError(query.lastError());
    return false;
  }
  if (insertedRowid != nullptr) {
    *insertedRowid = query.lastInsertId();
  }
  return true;
}

}  // namespace loomwick::ui
