#include "grid_model.h"

#include <algorithm>

namespace loomwick::ui {

int AppendRowModel::newRow() const {
  return sourceModel() != nullptr ? sourceModel()->rowCount() : 0;
}

bool AppendRowModel::isNewRow(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.row() == newRow();
}

int AppendRowModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || sourceModel() == nullptr) {
    return 0;
  }
  return newRow() + 1;
}

QModelIndex AppendRowModel::index(int row, int column, const QModelIndex& parent) const {
  if (!parent.isValid() && sourceModel() != nullptr && row == newRow() && column >= 0 &&
      column < columnCount()) {
    return createIndex(row, column);
  }
  return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex AppendRowModel::parent(const QModelIndex& child) const {
  if (isNewRow(child)) {
    return {};
  }
  return QIdentityProxyModel::parent(child);
}

QModelIndex AppendRowModel::sibling(int row, int column, const QModelIndex& idx) const {
  return index(row, column, parent(idx));
}

QModelIndex AppendRowModel::buddy(const QModelIndex& index) const {
  if (isNewRow(index)) {
    return index;
  }
  return QIdentityProxyModel::buddy(index);
}

QModelIndex AppendRowModel::mapToSource(const QModelIndex& proxyIndex) const {
  if (isNewRow(proxyIndex)) {
    return {};
  }
  return QIdentityProxyModel::mapToSource(proxyIndex);
}

QVariant AppendRowModel::data(const QModelIndex& index, int role) const {
  if (isNewRow(index)) {
    return {};
  }
  return QIdentityProxyModel::data(index, role);
}

bool AppendRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!isNewRow(index)) {
    return QIdentityProxyModel::setData(index, value, role);
  }
  if (role != Qt::EditRole || !value.isValid() || value.toString().isEmpty()) {
    return false;
  }
  QAbstractItemModel* table = sourceModel();
  const int row = table->rowCount();
  if (!table->insertRow(row)) {
    return false;
  }
  return table->setData(table->index(row, index.column()), value, role);
}

Qt::ItemFlags AppendRowModel::flags(const QModelIndex& index) const {
  if (isNewRow(index)) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  return QIdentityProxyModel::flags(index);
}

QVariant AppendRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical && sourceModel() != nullptr && section == newRow()) {
    return role == Qt::DisplayRole ? QVariant(QStringLiteral("*")) : QVariant();
  }
  return QIdentityProxyModel::headerData(section, orientation, role);
}

bool AppendRowModel::removeRows(int row, int count, const QModelIndex& parent) {
  // The empty row cannot be removed; it is not a row of the table.
  const int last = std::min(row + count, newRow());
  if (parent.isValid() || row < 0 || last <= row) {
    return false;
  }
  return QIdentityProxyModel::removeRows(row, last - row, parent);
}

}  // namespace loomwick::ui
