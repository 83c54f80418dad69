#pragma once

#include <QDialog>
#include <array>
#include <filesystem>
#include <optional>

#include "geometry.h"
#include "loomwick/engine/preview.h"
#include "loomwick/engine/rules.h"
#include "loomwick/store/rules_database.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace loomwick::ui {

// "CSWizard": adds one Constraints row at a time, laid out for the chosen kind of constraint.
// Opening it shows the welcome message first (through showMessage()).
class ConstraintForm : public QDialog {
  Q_OBJECT

 public:
  explicit ConstraintForm(std::filesystem::path rulesPath, QWidget* parent = nullptr);

  [[nodiscard]] engine::ConstraintKind kind() const { return m_kind; }

  // Selects the kind's option and lays the form out for it.
  void chooseKind(engine::ConstraintKind kind);
  // "&Save Constraint": stores one row from the boxes, then empties the four field boxes.
  void saveConstraint();
  // "&Clear Fields": empties the four field boxes only.
  void clearFields();

 private:
  void buildKindChoice(const Layout& layout);
  void buildButtons(const Layout& layout);
  QGroupBox* buildFieldRows(const Layout& layout);
  void buildBottomLine(const Layout& layout, QGroupBox* frame);
  void setTabOrderOfForm();
  void hideConstraintFields();
  void showRow(std::size_t row, const QString& caption);
  void showEndOfLineBox();
  void onCheckClicked();
  void buildTrial(const Layout& layout);
  [[nodiscard]] store::NewConstraint typedConstraint() const;
  void showTrial();
  void readStoredRules();
  [[nodiscard]] QString trialNote(const engine::LineTrial& trial, const engine::Constraint& rule,
                                  const std::string& line) const;

  std::filesystem::path m_rulesPath;
  engine::ConstraintKind m_kind = engine::ConstraintKind::SearchAndReplace;
  QLabel* m_explanation = nullptr;
  QButtonGroup* m_kinds = nullptr;
  std::array<QRadioButton*, 4> m_options{};
  std::array<QWidget*, 2> m_buttons{};
  std::array<QLabel*, 4> m_captions{};
  std::array<QLineEdit*, 4> m_fields{};
  QCheckBox* m_caseSensitive = nullptr;
  QCheckBox* m_toEndOfLine = nullptr;
  QLineEdit* m_extension = nullptr;
  QLineEdit* m_trialLine = nullptr;
  QLabel* m_trialResult = nullptr;
  QListWidget* m_trialSteps = nullptr;
  QLabel* m_trialNote = nullptr;
  // The stored rules the typed one is tried after, read when the form opens and after each save;
  // when they cannot be read, the typed rule is tried alone and m_rulesUnread says why.
  std::optional<engine::Rules> m_storedRules;
  QString m_rulesUnread;
};

}  // namespace loomwick::ui
