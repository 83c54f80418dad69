#include "constraint_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <exception>
#include <string>
#include <utility>

#include "artwork.h"
#include "geometry.h"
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

constexpr std::array<const char*, 4> kOptionCaptions{
    "Search && Replace", "Remove blocks of text", "Replace Formatting", "Identify Header Lines"};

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

}  // namespace

ConstraintForm::ConstraintForm(std::filesystem::path rulesPath, QWidget* parent)
    : QDialog(parent), m_rulesPath(std::move(rulesPath)) {
  setObjectName(QStringLiteral("CSWizard"));
  setWindowTitle(QStringLiteral("Constraint Form"));
  makeFixedDialog(*this, 6390, 5700);

  addPicture(this, QStringLiteral("Image1"), kEmblem, {8, 8, 43, 55}, false);
  m_explanation = new QLabel(this);
  m_explanation->setObjectName(QStringLiteral("Label1"));
  m_explanation->setGeometry(QRect(QPoint(57, 8), sizeFromTwips(5415, 855)));
  m_explanation->setWordWrap(true);
  m_explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* kindFrame = new QGroupBox(QStringLiteral("Type of Constraint"), this);
  kindFrame->setObjectName(QStringLiteral("Frame2"));
  kindFrame->setGeometry(8, 68, 294, 68);
  m_kinds = new QButtonGroup(this);
  for (std::size_t i = 0; i < m_options.size(); ++i) {
    auto* option = new QRadioButton(latin(kOptionCaptions[i]), kindFrame);
    option->setObjectName(QStringLiteral("CSOption1_%1").arg(i));
    const int column = static_cast<int>(i / 2);
    const int line = static_cast<int>(i % 2);
    option->setGeometry(10 + 146 * column, 20 + 22 * line, column == 0 ? 144 : 132, 20);
    m_kinds->addButton(option, static_cast<int>(i));
    m_options[i] = option;
  }
  m_options[0]->setChecked(true);
  connect(m_kinds, &QButtonGroup::idToggled, this, [this](int element, bool checked) {
    if (checked) {
      chooseKind(element);
    }
  });

  std::array<QPushButton*, 2> commands{};
  const std::array<const char*, 2> commandCaptions{"&Save Constraint", "&Clear Fields"};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto* button = new QPushButton(latin(commandCaptions[i]), this);
    button->setObjectName(QStringLiteral("Command1_%1").arg(i));
    button->setGeometry(306, 74 + 32 * static_cast<int>(i), 112, 26);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, i] { onCommand(static_cast<int>(i)); });
    commands[i] = button;
  }

  auto* fieldFrame = new QGroupBox(QStringLiteral("Fields "), this);
  fieldFrame->setObjectName(QStringLiteral("Frame1"));
  fieldFrame->setGeometry(8, 142, 410, 232);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    const int top = 20 + 46 * static_cast<int>(i);
    auto* caption = new QLabel(fieldFrame);
    caption->setObjectName(QStringLiteral("Label2_%1").arg(i));
    caption->setGeometry(QRect(QPoint(10, top), QSize(px(5655), 16)));
    m_captions[i] = caption;
    auto* field = new QLineEdit(fieldFrame);
    field->setObjectName(QStringLiteral("Text1_%1").arg(i));
    field->setGeometry(QRect(QPoint(10, top + 17), QSize(px(3735), 22)));
    caption->setBuddy(field);
    m_fields[i] = field;
  }
  m_toEndOfLine = new QCheckBox(QStringLiteral("Apply to end of line"), fieldFrame);
  m_toEndOfLine->setObjectName(QStringLiteral("Check1_1"));
  m_toEndOfLine->setGeometry(m_fields[1]->geometry().right() + 8, m_fields[1]->y(), 140, 22);
  m_caseSensitive = new QCheckBox(QStringLiteral("Make the search case sensitive"), fieldFrame);
  m_caseSensitive->setObjectName(QStringLiteral("Check1_0"));
  m_caseSensitive->setGeometry(10, 200, 215, 24);
  auto* extensionCaption =
      new QLabel(QStringLiteral("Extension of file this applies to:"), fieldFrame);
  extensionCaption->setObjectName(QStringLiteral("Label2_5"));
  extensionCaption->setGeometry(228, 196, 124, 32);
  extensionCaption->setWordWrap(true);
  extensionCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_extension = new QLineEdit(fieldFrame);
  m_extension->setObjectName(QStringLiteral("Text1_5"));
  m_extension->setGeometry(QRect(QPoint(400 - px(615), 201), QSize(px(615), 22)));
  extensionCaption->setBuddy(m_extension);
  for (QCheckBox* check : {m_caseSensitive, m_toEndOfLine}) {
    connect(check, &QCheckBox::clicked, this, &ConstraintForm::onCheckClicked);
  }

  setTabOrder(m_fields[0], m_fields[1]);
  setTabOrder(m_fields[1], m_fields[2]);
  setTabOrder(m_fields[2], m_fields[3]);
  setTabOrder(m_fields[3], m_caseSensitive);
  setTabOrder(m_caseSensitive, m_options[0]);
  setTabOrder(m_options[0], m_options[1]);
  setTabOrder(m_options[1], m_options[2]);
  setTabOrder(m_options[2], m_options[3]);
  setTabOrder(m_options[3], commands[0]);
  setTabOrder(commands[0], commands[1]);
  setTabOrder(commands[1], m_toEndOfLine);
  setTabOrder(m_toEndOfLine, m_extension);

  fitAllText(*this);
  chooseKind(0);
  centerOnScreen(*this);
  showMessage(parentWidget(), latin(kWelcome));
}

void ConstraintForm::chooseKind(int element) {
  if (element < 0 || element >= static_cast<int>(m_options.size())) {
    showMessage(this, QStringLiteral("Something is terribly wrong!"));
    return;
  }
  const auto kindIndex = static_cast<std::size_t>(element);
  {
    const QSignalBlocker quiet(m_kinds);
    m_options[kindIndex]->setChecked(true);
  }
  m_kind = element + 1;
  m_explanation->setText(shownCaption(QString::fromLatin1(kExplanations[kindIndex])));
  m_explanation->setFont(font());
  fitText(*m_explanation);
  hideConstraintFields();
  switch (m_kind) {
    case 1:
      showRow(0, QStringLiteral("Text to search for:"));
      showRow(1, QStringLiteral("Text to replace it with:"));
      break;
    case 2:
      showRow(0, QStringLiteral("Text marking the beginning of the block to delete:"));
      showRow(1, QStringLiteral("Text marking the end of the block to delete:"));
      showEndOfLineBox();
      break;
    case 3:
      showRow(0, QStringLiteral("Text to be replaced at the beginning of the block to reformat:"));
      showRow(1, QStringLiteral("Text to be replaced at the end of the block to reformat:"));
      showRow(2, QStringLiteral("Text to replace the beginning of the block:"));
      showRow(3, QStringLiteral("Text to replace the end of the block:"));
      showEndOfLineBox();
      break;
    default:
      showRow(0, QStringLiteral("Text of header line to search for:"));
      showRow(1, QStringLiteral("Text to replace it with:"));
      break;
  }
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
  m_captions[row]->setFont(font());
  fitText(*m_captions[row]);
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
    m_fields[1]->setEnabled(false);
    m_fields[1]->clear();
  } else {
    m_fields[1]->setEnabled(true);
  }
}

void ConstraintForm::onCommand(int element) {
  if (element == 0) {
    saveConstraint();
  } else if (element == 1) {
    for (QLineEdit* field : m_fields) {
      field->clear();
    }
  }
}

void ConstraintForm::saveConstraint() {
  const bool blockToEndOfLine = (m_kind == 2 || m_kind == 3) && m_toEndOfLine->isChecked();
  store::NewConstraint constraint;
  constraint.searchString = toStdString(m_fields[0]->text());
  constraint.replaceString =
      blockToEndOfLine ? std::string(engine::kEndOfLineMarker) : toStdString(m_fields[1]->text());
  constraint.type = m_kind;
  constraint.rFirst = m_kind == 3 ? toStdString(m_fields[2]->text()) : std::string(" ");
  constraint.rLast = m_kind == 3 ? toStdString(m_fields[3]->text()) : std::string(" ");
  constraint.caseSensitive = m_caseSensitive->isChecked();
  constraint.fileType = toStdString(m_extension->text());
  try {
    store::addConstraint(m_rulesPath, constraint);
  } catch (const std::exception& e) {
    // The boxes keep what was typed, so nothing is lost when the row was refused.
    showMessage(this, toQString(e.what()));
    return;
  }
  for (QLineEdit* field : m_fields) {
    field->clear();
  }
}

}  // namespace loomwick::ui
