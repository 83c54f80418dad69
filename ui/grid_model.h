#pragma once

#include <QIdentityProxyModel>
#include <QString>
#include <QStyledItemDelegate>

namespace loomwick::ui {

// Shows a flat table model with one empty row after its last row, the place to type a new row.
// A value typed there inserts a row into the table model and stores the value in it; the table
// model's edit strategy then decides when the row reaches the database. The empty row itself is
// never part of the table model.
//
// Rows the table model adds at its end take the place of the empty row, which moves below them:
// so a view's current cell stays on the row being typed, and Tab moves along it.
class AppendRowModel : public QIdentityProxyModel {
  Q_OBJECT

 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  // A read-only model has no empty row and no editable cell.
  void setReadOnly(bool readOnly);
  [[nodiscard]] bool isReadOnly() const { return m_readOnly; }

  [[nodiscard]] bool isNewRow(const QModelIndex& index) const;

  void setSourceModel(QAbstractItemModel* source) override;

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
  void sourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
  void sourceRowsInserted(const QModelIndex& parent, int first, int last);

  bool m_readOnly = false;
  bool m_appending = false;
};

// The editor of a small-integer field (16-bit signed): it refuses anything but an integer in range;
// an emptied cell stores no value. For the Type field it also shows the kind's name beside the
// code.
class IntegerDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  IntegerDelegate(bool showsKindName, QObject* parent);

  [[nodiscard]] QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  [[nodiscard]] QString displayText(const QVariant& value, const QLocale& locale) const override;

 private:
  bool m_showsKindName;
};

}  // namespace loomwick::ui
