#pragma once

#include <QIdentityProxyModel>
#include <QString>

namespace loomwick::ui {

// Shows a flat table model with one empty row after its last row, the place to type a new row.
// A value typed there inserts a row into the table model and stores the value in it; the table
// model's edit strategy then decides when the row reaches the database. The empty row itself is
// never part of the table model.
class AppendRowModel : public QIdentityProxyModel {
  Q_OBJECT

 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  [[nodiscard]] bool isNewRow(const QModelIndex& index) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QModelIndex index(int row, int column,
                                  const QModelIndex& parent = {}) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
  [[nodiscard]] QModelIndex buddy(const QModelIndex& index) const override;
  [[nodiscard]] QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role = Qt::DisplayRole) const override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

 private:
  [[nodiscard]] int newRow() const;
};

}  // namespace loomwick::ui
