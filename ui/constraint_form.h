#pragma once

#include <QDialog>
#include <array>
#include <filesystem>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace loomwick::ui {

// "CSWizard": adds one Constraints row at a time, laid out for the chosen kind of constraint.
// Opening it shows the welcome message first (through showMessage()).
class ConstraintForm : public QDialog {
  Q_OBJECT

 public:
  explicit ConstraintForm(std::filesystem::path rulesPath, QWidget* parent = nullptr);

  // The kind as its Type digit, 1 to 4.
  [[nodiscard]] int kind() const { return m_kind; }

  // Option CSOption1 by element, 0 to 3; any other element only shows a message.
  void chooseKind(int element);
  // Button Command1 by element: 0 saves the constraint, 1 clears the four field boxes.
  void onCommand(int element);
  void saveConstraint();

 private:
  void hideConstraintFields();
  void showRow(std::size_t row, const QString& caption);
  void showEndOfLineBox();
  void onCheckClicked();

  std::filesystem::path m_rulesPath;
  int m_kind = 1;
  QLabel* m_explanation = nullptr;
  QButtonGroup* m_kinds = nullptr;
  std::array<QRadioButton*, 4> m_options{};
  std::array<QLabel*, 4> m_captions{};
  std::array<QLineEdit*, 4> m_fields{};
  QCheckBox* m_caseSensitive = nullptr;
  QCheckBox* m_toEndOfLine = nullptr;
  QLineEdit* m_extension = nullptr;
};

}  // namespace loomwick::ui
