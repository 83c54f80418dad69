/*
 * Shows a flat table model with one extra empty row after its last row, unless it is read-only,
 * and edits small-integer cells. AppendRowModel has no source index for that empty row, so its
 * index(), parent(), mapToSource(), data() and flags() each check isNewRow() first. A value typed
 * into the empty row becomes a row inserted at the end of the source. The two insertion slots
 * replace the base class's forwarding, so that the inserted row takes the empty row's place.
 * IntegerDelegate gives each cell a line edit limited to 16-bit integers, where empty means no
 * value.
 */
#include "grid_model.h"

#include <QIntValidator>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <limits>

namespace loomwick::ui {

// The empty row's number is the source's row count: with 3 source rows it is row 3. It is 0 while
// there is no source.
int AppendRowModel::newRow() const {
  return sourceModel() != nullptr ? sourceModel()->rowCount() : 0;
}

// The reset is needed because the row count changes by one and every cell's flags change; when the
// mode is unchanged, nothing is reset.
void AppendRowModel::setReadOnly(bool readOnly) {
  if (readOnly == m_readOnly) {
    return;
  }
  beginResetModel();
  m_readOnly = readOnly;
  endResetModel();
}

bool AppendRowModel::isNewRow(const QModelIndex& index) const {
  // The model() check keeps an index of another model with the same row number from counting as
  // the empty row.
  return !m_readOnly && index.isValid() && index.model() == this && index.row() == newRow();
}

void AppendRowModel::setSourceModel(QAbstractItemModel* source) {
  QIdentityProxyModel::setSourceModel(source);
  // Without a source there are no signals to rewire.
  if (source == nullptr) {
    return;
  }
  // Replaces the plain forwarding of these two, which would push the view's current cell from the
  // row just added down to the empty row below it.
  disconnect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, nullptr);
  // These run after the base setSourceModel has connected its own forwarders; a null slot removes
  // every connection from that signal to this proxy, so it is left to the two slots below.
  disconnect(source, &QAbstractItemModel::rowsInserted, this, nullptr);
  connect(source,
          &QAbstractItemModel::rowsAboutToBeInserted,
          this,
          &AppendRowModel::sourceRowsAboutToBeInserted);
  connect(source, &QAbstractItemModel::rowsInserted, this, &AppendRowModel::sourceRowsInserted);
}

void AppendRowModel::sourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
  // Added at the end: the empty row becomes the first new row, and the rest follow it.
  m_appending = !m_readOnly && !parent.isValid() && first == newRow();
  // The check runs before the insertion, while newRow() is still the old count. With 3 source rows
  // and rows 3..4 inserted, the proxy announces 4..5: proxy row 3, the empty row, now shows source
  // row 3, and the empty row ends up at row 5.
  const int shift = m_appending ? 1 : 0;
  beginInsertRows(mapFromSource(parent), first + shift, last + shift);
}

void AppendRowModel::sourceRowsInserted(const QModelIndex& parent, int first, int /*last*/) {
  endInsertRows();
  if (m_appending && !parent.isValid()) {
    m_appending = false;
    // Row `first` kept its proxy number but now holds source data, and no insertion was announced
    // for it, so views are told to repaint it. The flag is cleared so that a later insertion in
    // the middle is not taken as an append.
    emit dataChanged(index(first, 0), index(first, columnCount() - 1));
  }
}

int AppendRowModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || sourceModel() == nullptr) {
    return 0;
  }
  // The model is flat: no valid parent has children.
  return newRow() + (m_readOnly ? 0 : 1);
}

QModelIndex AppendRowModel::index(int row, int column, const QModelIndex& parent) const {
  if (!m_readOnly && !parent.isValid() && sourceModel() != nullptr && row == newRow() &&
      column >= 0 && column < columnCount()) {
    // The empty row gets an index with no internal pointer, because the base index() would look
    // for a source row that does not exist.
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
  // This goes through index() so that a sibling within the empty row stays in it, instead of being
  // mapped through the source.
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
  if (m_readOnly) {
    return false;
  }
  if (!isNewRow(index)) {
    return QIdentityProxyModel::setData(index, value, role);
  }
  // Only a non-empty edit creates a row, so leaving the empty row blank adds nothing.
  if (role != Qt::EditRole || !value.isValid() || value.toString().isEmpty()) {
    return false;
  }
  QAbstractItemModel* table = sourceModel();
  const int row = table->rowCount();
  // The insertion fires the signals handled above, which move the typed cell onto the new row; if
  // insertRow fails, nothing has changed.
  if (!table->insertRow(row)) {
    return false;
  }
  return table->setData(table->index(row, index.column()), value, role);
}

Qt::ItemFlags AppendRowModel::flags(const QModelIndex& index) const {
  if (isNewRow(index)) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  const Qt::ItemFlags flags = QIdentityProxyModel::flags(index);
  // In read-only mode every real cell loses ItemIsEditable, whatever the source allows.
  return m_readOnly ? flags & ~Qt::ItemIsEditable : flags;
}

QVariant AppendRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!m_readOnly && orientation == Qt::Vertical && sourceModel() != nullptr &&
      section == newRow()) {
    // The empty row's vertical header shows "*" and gives nothing for other roles.
    return role == Qt::DisplayRole ? QVariant(QStringLiteral("*")) : QVariant();
  }
  return QIdentityProxyModel::headerData(section, orientation, role);
}

bool AppendRowModel::removeRows(int row, int count, const QModelIndex& parent) {
  // The empty row cannot be removed; it is not a row of the table.
  const int last = std::min(row + count, newRow());
  // With 3 source rows, removeRows(2, 5) trims `last` to 3 and removes one row; removeRows(3, 1)
  // is refused because it touches only the empty row.
  if (m_readOnly || parent.isValid() || row < 0 || last <= row) {
    return false;
  }
  return QIdentityProxyModel::removeRows(row, last - row, parent);
}

namespace {

// An empty box is acceptable too: it stores no value.
class SmallIntegerValidator : public QIntValidator {
 public:
  explicit SmallIntegerValidator(QObject* parent)
      : QIntValidator(std::numeric_limits<std::int16_t>::min(),
                      std::numeric_limits<std::int16_t>::max(), parent) {}
  State validate(QString& input, int& position) const override {
    // Returning Acceptable for empty text lets hasAcceptableInput() pass, so an emptied cell can
    // be stored as no value; the base validator would not accept it.
    return input.isEmpty() ? Acceptable : QIntValidator::validate(input, position);
  }
};

// These are indexed by code minus 1, for the codes 1 to 4.
constexpr std::array<const char*, 4> kKindNames{
    "search and replace", "remove blocks", "replace formatting", "header line"};

}  // namespace

IntegerDelegate::IntegerDelegate(bool showsKindName, QObject* parent)
    : QStyledItemDelegate(parent), m_showsKindName(showsKindName) {}

QWidget* IntegerDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                       const QModelIndex& /*index*/) const {
  auto* editor = new QLineEdit(parent);
  // The validator is a child of the editor and is deleted along with it.
  editor->setFrame(false);
  editor->setValidator(new SmallIntegerValidator(editor));
  return editor;
}

void IntegerDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* box = qobject_cast<QLineEdit*>(editor);
  const QVariant value = index.data(Qt::EditRole);
  QString text = value.isNull() ? QString() : value.toString();
  int position = 0;
  // A stored value the editor would refuse is not put into it, so that it cannot be stored back
  // half-changed; the user types a new one.
  if (box->validator()->validate(text, position) != QValidator::Acceptable) {
    text.clear();
  }
  box->setText(text);
}

void IntegerDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   const QModelIndex& index) const {
  const auto* box = qobject_cast<QLineEdit*>(editor);
  // Text that is not yet acceptable, such as a lone "-", leaves the cell unchanged.
  if (!box->hasAcceptableInput()) {
    return;
  }
  const QString text = box->text();
  model->setData(index, text.isEmpty() ? QVariant() : QVariant(text.toInt()), Qt::EditRole);
}

QString IntegerDelegate::displayText(const QVariant& value, const QLocale& locale) const {
  QString shown = QStyledItemDelegate::displayText(value, locale);
  bool isNumber = false;
  const int code = value.toInt(&isNumber);
  // For example, a value of 2 is shown as "2  remove blocks". Other numbers, and any value when
  // m_showsKindName is off, are shown as they are.
  if (m_showsKindName && isNumber && code >= 1 && code <= 4) {
    shown +=
        QStringLiteral("  ") + QString::fromLatin1(kKindNames[static_cast<std::size_t>(code - 1)]);
  }
  return shown;
}

}  // namespace loomwick::ui
