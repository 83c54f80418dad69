/*
 * A fixed-size dialog that builds one constraint row from radio choices and text boxes, stores it
 * in the rules database and tries it live on a sample line. The constructor builds the controls,
 * reads the stored rules, then builds the trial area and picks the first kind. chooseKind sets the
 * captions and shows only the rows that kind uses. Every edit of a box or check box reruns
 * showTrial, which appends the typed rule after the stored ones and lists the rows that changed
 * the line. saveConstraint adds the row, rereads the rules and clears the boxes.
 */
#include "constraint_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <exception>
#include <string>
#include <utility>

#include "artwork.h"
#include "geometry.h"
#include "loomwick/engine/preview.h"
#include "loomwick/engine/rules.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_database.h"
#include "messages.h"
#include "qt_text.h"

namespace loomwick::ui {
namespace {

constexpr const char* kWelcome =
    "Welcome to the Loomwick Constraint Form!  This form will assist you in defining good "
    "constraints to apply towards your text documents.  From this screen you can select the type "
    "of constraint you wish to apply and the necessary parameters for each.";

// Indexed through indexOf, in the same order as kKindChoices.
constexpr std::array<const char*, 4> kExplanations{
    "This is a simple search and replace function.  Enter the text you would like to be replaced "
    "in the first field and the text you wish to replace it with in the second.   Be sure to "
    "assign the constraint to a file type!",
    "This action removes blocks of text.  Enter the text marking the beginning of the block to be "
    "removed and the text marking the end of the block.  Alternately you may choose to delete all "
    "further text to the end of the line.  Be sure to assign the constraint to a file type!",
    "This replaces small text blocks at the beginning and end of another text block.  Enter the "
    "text marking the beginning and end of the block as well as the text to replace the front & "
    "back with.  This is similar to two quick search && replace's in one. Assign the constraint "
    "to a file type!",
    "This is similar to a search && replace, but it requires that the search text be the only text "
    "on the current line.  This lets you avoid formatting headers and having text that matches it "
    "in the body be formatted as well.  Identify the header text and the text you wish to replace "
    "it with.  Assign to a filetype!"};

QString latin(const char* text) { return QString::fromLatin1(text); }

using engine::ConstraintKind;

// Ties each kind to the object name and caption of its radio button; "&&" in a caption shows one
// literal ampersand.
struct KindChoice {
  ConstraintKind kind;
  const char* optionName;
  const char* caption;
};

constexpr std::array<KindChoice, 4> kKindChoices{{
    {ConstraintKind::SearchAndReplace, "searchAndReplaceOption", "Search && Replace"},
    {ConstraintKind::RemoveBlocks, "removeBlocksOption", "Remove blocks of text"},
    {ConstraintKind::ReplaceFormatting, "replaceFormattingOption", "Replace Formatting"},
    {ConstraintKind::IdentifyHeaderLines, "headerLinesOption", "Identify Header Lines"},
}};

// The "Try it on:" lines below the classic form: the line, what it becomes, the rules that change
// it one by one, and a note on them.
constexpr int kTrialHeight = 2550;

// The kinds index kKindChoices, kExplanations and m_options, which line up only when the kinds'
// values run from 1 in the order of kKindChoices.
std::size_t indexOf(ConstraintKind kind) { return static_cast<std::size_t>(kind) - 1; }

}  // namespace

ConstraintForm::ConstraintForm(std::filesystem::path rulesPath, QWidget* parent)
    : QDialog(parent), m_rulesPath(std::move(rulesPath)) {
  setObjectName(QStringLiteral("constraintForm"));
  setWindowTitle(QStringLiteral("Constraint Form"));
  const Layout layout = makeFixedDialog(*this, 6390, 5700 + kTrialHeight);

  addPicture(this, QStringLiteral("picture"), kEmblem, layout.rect(120, 120, 645, 825), false);
  m_explanation = new QLabel(this);
  m_explanation->setObjectName(QStringLiteral("explanationLabel"));
  m_explanation->setGeometry(layout.rect(855, 120, 5415, 855));
  m_explanation->setWordWrap(true);
  m_explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The order matters. buildFieldRows returns the frame the bottom line is placed in, and the
  // stored rules must be read before any trial is shown. buildTrial creates the trial controls
  // that both the tab order and the showTrial in chooseKind use.
  buildKindChoice(layout);
  buildButtons(layout);
  buildBottomLine(layout, buildFieldRows(layout));
  readStoredRules();
  buildTrial(layout);
  setTabOrderOfForm();

  chooseKind(ConstraintKind::SearchAndReplace);
  centerOnScreen(*this);
  showMessage(parentWidget(), latin(kWelcome));
}

void ConstraintForm::buildKindChoice(const Layout& layout) {
  auto* frame = new QGroupBox(QStringLiteral("Type of Constraint"), this);
  frame->setObjectName(QStringLiteral("kindFrame"));
  frame->setGeometry(layout.rect(120, 1020, 4410, 1020));
  m_kinds = new QButtonGroup(this);
  for (std::size_t i = 0; i < m_options.size(); ++i) {
    auto* option = new QRadioButton(latin(kKindChoices[i].caption), frame);
    option->setObjectName(latin(kKindChoices[i].optionName));
    // Two columns, top to bottom.
    const int column = static_cast<int>(i / 2);
    const int line = static_cast<int>(i % 2);
    option->setGeometry(
        layout.rect(150 + 2190 * column, 300 + 330 * line, column == 0 ? 2160 : 1980, 300));
    // The button id is the slot in kKindChoices, which the idToggled handler below maps back to a
    // kind.
    m_kinds->addButton(option, static_cast<int>(i));
    m_options[i] = option;
  }
  connect(m_kinds, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // Only the newly checked button acts; the button being unchecked also emits idToggled, with
    // checked false.
    if (checked) {
      chooseKind(kKindChoices.at(static_cast<std::size_t>(id)).kind);
    }
  });
}

void ConstraintForm::buildButtons(const Layout& layout) {
  auto* save = new QPushButton(QStringLiteral("&Save Constraint"), this);
  save->setObjectName(QStringLiteral("saveButton"));
  save->setGeometry(layout.rect(4590, 1110, 1680, 390));
  connect(save, &QPushButton::clicked, this, &ConstraintForm::saveConstraint);
  auto* clear = new QPushButton(QStringLiteral("&Clear Fields"), this);
  clear->setObjectName(QStringLiteral("clearButton"));
  clear->setGeometry(layout.rect(4590, 1590, 1680, 390));
  connect(clear, &QPushButton::clicked, this, &ConstraintForm::clearFields);
  for (QPushButton* button : {save, clear}) {
    // Keeps the buttons from becoming the dialog's default button, which Enter in a field would
    // press.
    button->setAutoDefault(false);
  }
  m_buttons = {save, clear};
}

QGroupBox* ConstraintForm::buildFieldRows(const Layout& layout) {
  auto* frame = new QGroupBox(QStringLiteral("Fields "), this);
  frame->setObjectName(QStringLiteral("fieldFrame"));
  frame->setGeometry(layout.rect(120, 2130, 6150, 3480));
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    // Rows are 690 apart: row 2 has its caption at 300 + 1380 = 1680 and its box 255 lower, at
    // 1935.
    const int top = 300 + 690 * static_cast<int>(i);
    auto* caption = new QLabel(frame);
    caption->setObjectName(QStringLiteral("fieldCaption%1").arg(i));
    caption->setGeometry(layout.rect(150, top, 5655, 240));
    m_captions[i] = caption;
    auto* field = new QLineEdit(frame);
    field->setObjectName(QStringLiteral("field%1").arg(i));
    field->setGeometry(layout.rect(150, top + 255, 3735, 330));
    caption->setBuddy(field);
    m_fields[i] = field;
  }
  m_toEndOfLine = new QCheckBox(QStringLiteral("Apply to end of line"), frame);
  m_toEndOfLine->setObjectName(QStringLiteral("toEndOfLineCheck"));
  // Placed to the right of row 1's box, on the same line, since ticking it disables that box.
  m_toEndOfLine->setGeometry(layout.rect(4005, 300 + 690 + 255, 2100, 330));
  return frame;
}

void ConstraintForm::buildBottomLine(const Layout& layout, QGroupBox* frame) {
  m_caseSensitive = new QCheckBox(QStringLiteral("Make the search case sensitive"), frame);
  m_caseSensitive->setObjectName(QStringLiteral("caseSensitiveCheck"));
  m_caseSensitive->setGeometry(layout.rect(150, 3000, 3225, 360));
  auto* extensionCaption = new QLabel(QStringLiteral("Extension of file this applies to:"), frame);
  extensionCaption->setObjectName(QStringLiteral("extensionCaption"));
  extensionCaption->setGeometry(layout.rect(3420, 2940, 1860, 480));
  extensionCaption->setWordWrap(true);
  extensionCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_extension = new QLineEdit(frame);
  m_extension->setObjectName(QStringLiteral("extensionBox"));
  m_extension->setGeometry(layout.rect(5385, 3015, 615, 330));
  extensionCaption->setBuddy(m_extension);
  for (QCheckBox* check : {m_caseSensitive, m_toEndOfLine}) {
    // Connected to clicked, which only user clicks emit, so setChecked calls elsewhere do not run
    // the handler; both check boxes share it, and it reads only m_toEndOfLine.
    connect(check, &QCheckBox::clicked, this, &ConstraintForm::onCheckClicked);
  }
}

void ConstraintForm::setTabOrderOfForm() {
  // The fields come first, then the options, buttons and extension box, ending at the trial line;
  // each neighbouring pair is chained in turn.
  const std::array<QWidget*, 14> order{m_fields[0],
                                       m_fields[1],
                                       m_fields[2],
                                       m_fields[3],
                                       m_caseSensitive,
                                       m_options[0],
                                       m_options[1],
                                       m_options[2],
                                       m_options[3],
                                       m_buttons[0],
                                       m_buttons[1],
                                       m_toEndOfLine,
                                       m_extension,
                                       m_trialLine};
  for (std::size_t i = 1; i < order.size(); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
}

void ConstraintForm::chooseKind(ConstraintKind kind) {
  const std::size_t index = indexOf(kind);
  {
    // Blocked so that checking the option here does not emit idToggled and call chooseKind again
    // from within itself.
    const QSignalBlocker quiet(m_kinds);
    m_options[index]->setChecked(true);
  }
  m_kind = kind;
  m_explanation->setText(shownCaption(QString::fromLatin1(kExplanations[index])));
  // Switching kind clears every box and unticks the end-of-line box, so typed text does not carry
  // over; each clear also reruns showTrial through the textChanged and toggled connections.
  hideConstraintFields();
  switch (kind) {
    case ConstraintKind::SearchAndReplace:
      showRow(0, QStringLiteral("Text to search for:"));
      showRow(1, QStringLiteral("Text to replace it with:"));
      break;
    case ConstraintKind::RemoveBlocks:
      showRow(0, QStringLiteral("Text marking the beginning of the block to delete:"));
      showRow(1, QStringLiteral("Text marking the end of the block to delete:"));
      showEndOfLineBox();
      break;
    case ConstraintKind::ReplaceFormatting:
      showRow(0, QStringLiteral("Text to be replaced at the beginning of the block to reformat:"));
      showRow(1, QStringLiteral("Text to be replaced at the end of the block to reformat:"));
      showRow(2, QStringLiteral("Text to replace the beginning of the block:"));
      showRow(3, QStringLiteral("Text to replace the end of the block:"));
      showEndOfLineBox();
      break;
    case ConstraintKind::IdentifyHeaderLines:
      showRow(0, QStringLiteral("Text of header line to search for:"));
      showRow(1, QStringLiteral("Text to replace it with:"));
      break;
  }
  // Run once more after all rows are set, so the trial reflects the kind just chosen.
  showTrial();
}

void ConstraintForm::hideConstraintFields() {
  for (QLabel* caption : m_captions) {
    caption->setEnabled(false);
    caption->hide();
  }
  for (QLineEdit* field : m_fields) {
    field->setEnabled(false);
    field->hide();
    field->clear();
  }
  m_toEndOfLine->setEnabled(false);
  m_toEndOfLine->hide();
  m_toEndOfLine->setChecked(false);
}

void ConstraintForm::showRow(std::size_t row, const QString& caption) {
  m_captions[row]->setText(caption);
  m_captions[row]->setEnabled(true);
  m_captions[row]->show();
  m_fields[row]->setEnabled(true);
  m_fields[row]->show();
}

void ConstraintForm::showEndOfLineBox() {
  m_toEndOfLine->setChecked(false);
  m_toEndOfLine->setEnabled(true);
  m_toEndOfLine->show();
}

void ConstraintForm::onCheckClicked() {
  if (m_toEndOfLine->isChecked()) {
    // Its text would not be used: typedConstraint puts the end-of-line marker in its place.
    m_fields[1]->setEnabled(false);
    m_fields[1]->clear();
  } else {
    m_fields[1]->setEnabled(true);
  }
}

void ConstraintForm::clearFields() {
  for (QLineEdit* field : m_fields) {
    field->clear();
  }
}

store::NewConstraint ConstraintForm::typedConstraint() const {
  // The tick counts only for the two kinds that show the box, so a tick left over cannot reach the
  // other kinds.
  const bool blockToEndOfLine =
      (m_kind == ConstraintKind::RemoveBlocks || m_kind == ConstraintKind::ReplaceFormatting) &&
      m_toEndOfLine->isChecked();
  const bool formatting = m_kind == ConstraintKind::ReplaceFormatting;
  store::NewConstraint constraint;
  constraint.searchString = toStdString(m_fields[0]->text());
  constraint.replaceString =
      blockToEndOfLine ? std::string(engine::kEndOfLineMarker) : toStdString(m_fields[1]->text());
  constraint.kind = m_kind;
  // Kinds other than ReplaceFormatting store a single space in rFirst and rLast instead of the
  // hidden boxes' text.
  constraint.rFirst = formatting ? toStdString(m_fields[2]->text()) : std::string(" ");
  constraint.rLast = formatting ? toStdString(m_fields[3]->text()) : std::string(" ");
  constraint.caseSensitive = m_caseSensitive->isChecked();
  constraint.fileType = toStdString(m_extension->text());
  return constraint;
}

void ConstraintForm::readStoredRules() {
  try {
    m_storedRules = store::loadRules(m_rulesPath);
    // m_rulesUnread holds the reason the rules could not be read, for showTrial's note, and is
    // emptied on success.
    m_rulesUnread.clear();
  } catch (const std::exception& e) {
    m_storedRules.reset();
    m_rulesUnread = toQString(e.what());
  }
}

void ConstraintForm::showTrial() {
  const store::NewConstraint typed = typedConstraint();
  // The trial works on a copy, so it never alters the stored rules; when none were read it starts
  // from an empty set.
  engine::Rules rules = m_storedRules.value_or(engine::Rules{});
  engine::Constraint rule;
  rule.fileType = typed.fileType;
  rule.type = static_cast<std::int64_t>(typed.kind);
  rule.searchString = typed.searchString;
  rule.replaceString = typed.replaceString;
  rule.rFirst = typed.rFirst;
  rule.rLast = typed.rLast;
  rule.caseSensitive = typed.caseSensitive;
  // "Save Constraint" adds the row at the end of the table, where a run meets it last.
  rule.rowNumber = static_cast<std::int64_t>(rules.constraints.size()) + 1;
  rules.constraints.push_back(rule);
  const std::string line = toStdString(m_trialLine->text());
  m_trialSteps->clear();

  const std::optional<std::string> noFile = engine::whyRuleMeetsNoFile(rules, typed.fileType);
  // When the rule meets no file, or the stored rules are missing, no full run can be shown, so the
  // rule is applied on its own.
  if (noFile || !m_storedRules) {
    // What the rule does alone, so that it can be shaped before it has a file type to run on.
    m_trialResult->setText(toQString(engine::applyRule(rule, line)));
    m_trialNote->setText(
        noFile ? QStringLiteral("This rule applies to no file (%1). Above is what it does alone.")
                     .arg(toQString(*noFile))
               : QStringLiteral("The stored rules could not be read (%1). Above is what this rule "
                                "does alone.")
                     .arg(m_rulesUnread));
    return;
  }
  const engine::LineTrial trial = engine::tryRulesOnLine(rules, typed.fileType, line);
  m_trialResult->setText(toQString(trial.result));
  // The run may escape the line before the rules see it; that form is listed first so the later
  // steps read against it.
  if (trial.line != line) {
    m_trialSteps->addItem(QStringLiteral("Escaped (EscapeText): %1").arg(toQString(trial.line)));
  }
  for (const engine::LineChange& change : trial.changes) {
    const bool own = change.constraintRow == rule.rowNumber;
    auto* item =
        new QListWidgetItem(QStringLiteral("%1 %2: %3 \u2192 %4")
                                .arg(own ? QStringLiteral("New rule, row") : QStringLiteral("Row"))
                                .arg(change.constraintRow)
                                .arg(toQString(change.before), toQString(change.after)),
                            m_trialSteps);
    if (own) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
  }
  m_trialNote->setText(trialNote(trial, rule, line));
}

QString ConstraintForm::trialNote(const engine::LineTrial& trial, const engine::Constraint& rule,
                                  const std::string& line) const {
  QStringList earlier;
  bool changed = false;
  // Sorts the changes into the new rule's and the earlier rows'. Example: changes by rows 2, 4 and
  // 5, with the new rule at 5, give earlier = 2, 4 and changed = true, so the note reads "Rows 2,
  // 4 change the line first."
  for (const engine::LineChange& change : trial.changes) {
    if (change.constraintRow == rule.rowNumber) {
      changed = true;
    } else {
      earlier.append(QString::number(change.constraintRow));
    }
  }
  // An empty trial line gets no note, though the loop above has already run.
  if (line.empty()) return {};
  if (earlier.isEmpty()) {
    return changed ? QString() : QStringLiteral("The new rule finds nothing to change.");
  }
  const QString rows =
      earlier.size() == 1
          ? QStringLiteral("Row %1 changes").arg(earlier.front())
          : QStringLiteral("Rows %1 change").arg(earlier.join(QStringLiteral(", ")));
  if (changed) return QStringLiteral("%1 the line first.").arg(rows);
  // Alone the rule would have changed the line: the user must know why a run does not.
  const bool aloneChanges = engine::applyRule(rule, trial.line) != trial.line;
  return aloneChanges
             ? QStringLiteral(
                   "%1 the line first: the new rule then finds nothing to "
                   "change.")
                   .arg(rows)
             : QStringLiteral("%1 the line; the new rule finds nothing to change.").arg(rows);
}

void ConstraintForm::buildTrial(const Layout& layout) {
  auto* caption = new QLabel(QStringLiteral("&Try it on:"), this);
  caption->setObjectName(QStringLiteral("tryItOnCaption"));
  caption->setGeometry(layout.rect(120, 5715, 1140, 300));
  m_trialLine = new QLineEdit(this);
  m_trialLine->setObjectName(QStringLiteral("tryItOnBox"));
  m_trialLine->setGeometry(layout.rect(1320, 5700, 4950, 330));
  caption->setBuddy(m_trialLine);
  auto* gives = new QLabel(QStringLiteral("It becomes:"), this);
  gives->setObjectName(QStringLiteral("tryItOnResultCaption"));
  gives->setGeometry(layout.rect(120, 6090, 1140, 300));
  m_trialResult = new QLabel(this);
  m_trialResult->setObjectName(QStringLiteral("tryItOnResult"));
  m_trialResult->setGeometry(layout.rect(1320, 6075, 4950, 330));
  m_trialResult->setFrameShape(QFrame::StyledPanel);
  m_trialResult->setTextFormat(Qt::PlainText);
  // Plain text that can be selected, so the result is shown exactly as given and can be copied.
  m_trialResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* steps = new QLabel(QStringLiteral("Rule by rule:"), this);
  steps->setObjectName(QStringLiteral("tryItOnStepsCaption"));
  steps->setGeometry(layout.rect(120, 6480, 1140, 300));
  m_trialSteps = new QListWidget(this);
  m_trialSteps->setObjectName(QStringLiteral("tryItOnSteps"));
  m_trialSteps->setGeometry(layout.rect(1320, 6465, 4950, 1110));
  // The step list is only for reading: it takes no focus and no selection, which keeps it out of
  // the Tab order.
  m_trialSteps->setFocusPolicy(Qt::NoFocus);
  m_trialSteps->setSelectionMode(QAbstractItemView::NoSelection);
  m_trialNote = new QLabel(this);
  m_trialNote->setObjectName(QStringLiteral("tryItOnNote"));
  m_trialNote->setGeometry(layout.rect(1320, 7635, 4950, 540));
  m_trialNote->setWordWrap(true);
  m_trialNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_trialNote->setTextFormat(Qt::PlainText);
  // The rule as it stands is tried at once on every change of what it is made of.
  for (QLineEdit* box :
       {m_fields[0], m_fields[1], m_fields[2], m_fields[3], m_trialLine, m_extension}) {
    connect(box, &QLineEdit::textChanged, this, &ConstraintForm::showTrial);
  }
  for (QCheckBox* check : {m_caseSensitive, m_toEndOfLine}) {
    connect(check, &QCheckBox::toggled, this, &ConstraintForm::showTrial);
  }
}

void ConstraintForm::saveConstraint() {
  const store::NewConstraint constraint = typedConstraint();
  try {
    store::addConstraint(m_rulesPath, constraint);
  } catch (const std::exception& e) {
    // The boxes keep what was typed, so nothing is lost when the row was refused.
    showMessage(this,
                QStringLiteral("The constraint was not stored in rules database %1. The boxes "
                               "keep what you typed: press \"Save Constraint\" again once the "
                               "file can be written.")
                    .arg(inQuotes(m_rulesPath)),
                toQString(e.what()));
    return;
  }
  // The saved row is one the next rule is tried after.
  readStoredRules();
  // Clearing after the reread means the trials the clears trigger already count the saved row; the
  // extension and case boxes keep their values.
  clearFields();
}

}  // namespace loomwick::ui
