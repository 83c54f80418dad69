/*
 * Checks the constraint form through its child widgets, found by object name: its opening message,
 * its captions and tab order, the layout each kind shows, what Save and Clear do to the rules file
 * and to the boxes, and the sample line shown while a rule is typed. init gives each test a fresh
 * rules file, a message capture and a form opened on that file, and cleanup destroys them in the
 * reverse order. Saved rows are read back with loadRules, and sample results are compared with
 * engine::applyRule run on the row the boxes should make.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <array>
#include <memory>

#include "constraint_form.h"
#include "loomwick/engine/preview.h"
#include "loomwick/store/rules_database.h"
#include "qt_text.h"
#include "ui_testing.h"

using loomwick::ui::ConstraintForm;
using loomwick::ui::shownCaption;
using loomwick::ui::testing::child;
using loomwick::ui::testing::MessageCapture;
using loomwick::ui::testing::RulesFile;
using loomwick::ui::testing::tabOrder;

namespace {

// The only message an opened form shows; a test expecting exactly this list also shows that its
// own steps raised no further message.
const QString kWelcome = QStringLiteral(
    "Welcome to the Loomwick Constraint Form!  This form will assist you in defining good "
    "constraints to apply towards your text documents.  From this screen you can select the type "
    "of constraint you wish to apply and the necessary parameters for each.");

// Rows are numbered 0 to 3, naming field0 to field3.
QLineEdit* field(QWidget& form, int number) {
  return child<QLineEdit>(form, QStringLiteral("field%1").arg(number));
}

QLineEdit* extensionBox(QWidget& form) { return child<QLineEdit>(form, "extensionBox"); }

// The kind options in the order of their Type codes.
QRadioButton* option(QWidget& form, int element) {
  // Element 0 to 3 maps to Type codes 1 to 4; at() throws for any other element.
  const std::array<const char*, 4> names{"searchAndReplaceOption",
                                         "removeBlocksOption",
                                         "replaceFormattingOption",
                                         "headerLinesOption"};
  return child<QRadioButton>(form,
                             QString::fromLatin1(names.at(static_cast<std::size_t>(element))));
}

// The kind as its Type code, 1 to 4: element 2, Replace Formatting, gives 3.
int kindCode(const ConstraintForm& form) { return static_cast<int>(form.kind()); }

}  // namespace

class ConstraintFormTest : public QObject {
  Q_OBJECT

 private slots:
  // The capture is made before the form, so the welcome shown when the form opens is among its
  // texts.
  void init() {
    m_rules = std::make_unique<RulesFile>();
    QVERIFY(m_rules->isValid());
    m_messages = std::make_unique<MessageCapture>();
    m_form = std::make_unique<ConstraintForm>(m_rules->path());
  }
  // The form goes first, so it never outlives the capture or the rules file it was opened on.
  void cleanup() {
    m_form.reset();
    m_messages.reset();
    m_rules.reset();
  }

  void opensWithWelcomeOnSearchAndReplace() {
    QCOMPARE(m_messages->texts(), QStringList{kWelcome});
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Constraint Form"));
    // A new form starts on Type 1, Search and Replace.
    QCOMPARE(kindCode(*m_form), 1);
    QVERIFY(child<QRadioButton>(*m_form, "searchAndReplaceOption")->isChecked());
    QCOMPARE(child<QCheckBox>(*m_form, "caseSensitiveCheck")->isChecked(), false);
    QCOMPARE(child<QCheckBox>(*m_form, "toEndOfLineCheck")->isChecked(), false);
    QVERIFY(extensionBox(*m_form)->text().isEmpty());
  }

  void captionsAreTheStoredTexts() {
    // Captions are the stored texts, where a doubled ampersand stands for one shown ampersand.
    const QStringList options{QStringLiteral("Search && Replace"),
                              QStringLiteral("Remove blocks of text"),
                              QStringLiteral("Replace Formatting"),
                              QStringLiteral("Identify Header Lines")};
    for (int i = 0; i < options.size(); ++i) {
      QCOMPARE(option(*m_form, i)->text(), options[i]);
    }
    QCOMPARE(child<QPushButton>(*m_form, "saveButton")->text(), QStringLiteral("&Save Constraint"));
    QCOMPARE(child<QPushButton>(*m_form, "clearButton")->text(), QStringLiteral("&Clear Fields"));
    QCOMPARE(child<QCheckBox>(*m_form, "caseSensitiveCheck")->text(),
             QStringLiteral("Make the search case sensitive"));
    QCOMPARE(child<QCheckBox>(*m_form, "toEndOfLineCheck")->text(),
             QStringLiteral("Apply to end of line"));
    QCOMPARE(child<QLabel>(*m_form, "extensionCaption")->text(),
             QStringLiteral("Extension of file this applies to:"));
  }

  void layoutFollowsKind_data() {
    QTest::addColumn<int>("element");
    // Element, then the four row captions, with an empty caption meaning the row is hidden.
    QTest::addColumn<QStringList>("captions");  // empty: row hidden
    QTest::addColumn<bool>("endOfLineShown");
    QTest::addColumn<QString>("explanation");  // as stored, before access keys are applied

    QTest::newRow("search and replace")
        << 0 << QStringList{"Text to search for:", "Text to replace it with:", "", ""} << false
        << "This is a simple search and replace function.  Enter the text you would like to be "
           "replaced in the first field and the text you wish to replace it with in the second.   "
           "Be sure to assign the constraint to a file type!";
    QTest::newRow("remove blocks")
        << 1
        << QStringList{"Text marking the beginning of the block to delete:",
                       "Text marking the end of the block to delete:",
                       "",
                       ""}
        << true
        << "This action removes blocks of text.  Enter the text marking the beginning of the "
           "block to be removed and the text marking the end of the block.  Alternately you may "
           "choose to delete all further text to the end of the line.  Be sure to assign the "
           "constraint to a file type!";
    QTest::newRow("replace formatting")
        << 2
        << QStringList{"Text to be replaced at the beginning of the block to reformat:",
                       "Text to be replaced at the end of the block to reformat:",
                       "Text to replace the beginning of the block:",
                       "Text to replace the end of the block:"}
        << true
        << "This replaces small text blocks at the beginning and end of another text block.  "
           "Enter the text marking the beginning and end of the block as well as the text to "
           "replace the front & back with.  This is similar to two quick search && replace's in "
           "one. Assign the constraint to a file type!";
    QTest::newRow("header lines")
        << 3
        << QStringList{"Text of header line to search for:", "Text to replace it with:", "", ""}
        << false
        << "This is similar to a search && replace, but it requires that the search text be the "
           "only text on the current line.  This lets you avoid formatting headers and having "
           "text that matches it in the body be formatted as well.  Identify the header text and "
           "the text you wish to replace it with.  Assign to a filetype!";
  }
  // Each row's caption and box are shown exactly where its caption is non-empty, and a hidden box
  // is also disabled.
  void layoutFollowsKind() {
    QFETCH(int, element);
    QFETCH(QStringList, captions);
    QFETCH(bool, endOfLineShown);
    QFETCH(QString, explanation);

    option(*m_form, element)->click();

    QCOMPARE(kindCode(*m_form), element + 1);
    QCOMPARE(child<QLabel>(*m_form, "explanationLabel")->text(), shownCaption(explanation));
    for (int row = 0; row < 4; ++row) {
      auto* caption = child<QLabel>(*m_form, QStringLiteral("fieldCaption%1").arg(row));
      QLineEdit* box = field(*m_form, row);
      const bool shown = !captions[row].isEmpty();
      // isVisibleTo measures against the form, so the check holds although the form is never shown
      // on screen.
      QCOMPARE(caption->isVisibleTo(m_form.get()), shown);
      QCOMPARE(box->isVisibleTo(m_form.get()), shown);
      QCOMPARE(box->isEnabled(), shown);
      if (shown) {
        QCOMPARE(caption->text(), captions[row]);
      }
    }
    auto* endOfLine = child<QCheckBox>(*m_form, "toEndOfLineCheck");
    QCOMPARE(endOfLine->isVisibleTo(m_form.get()), endOfLineShown);
    QCOMPARE(endOfLine->isEnabled(), endOfLineShown);
    // Whatever the kind, choosing it leaves the end-of-line box unticked.
    QVERIFY(!endOfLine->isChecked());
  }

  void tabOrderFollowsForm() {
    child<QRadioButton>(*m_form, "replaceFormattingOption")->click();
    // Starting from field0 with all four rows shown under Replace Formatting, focus passes through
    // every box, the case box, the kind options, the two buttons, and last the end-of-line box,
    // extension and sample.
    QCOMPARE(tabOrder(field(*m_form, 0)),
             (QStringList{"field0",
                          "field1",
                          "field2",
                          "field3",
                          "caseSensitiveCheck",
                          "searchAndReplaceOption",
                          "removeBlocksOption",
                          "replaceFormattingOption",
                          "headerLinesOption",
                          "saveButton",
                          "clearButton",
                          "toEndOfLineCheck",
                          "extensionBox",
                          "tryItOnBox"}));
  }

  // The stored column shows the rules a saved row keeps: RFirst and RLast are one space wherever
  // boxes 2 and 3 are hidden, a ticked end of line stores "(EOL)" in place of anything typed in
  // box 1, blanks and lower case are stored as typed, and even an all-empty form saves a row.
  void saveStoresRowOfKind_data() {
    QTest::addColumn<int>("element");
    QTest::addColumn<QStringList>("typed");  // field boxes 0 to 3
    QTest::addColumn<bool>("toEndOfLine");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("stored");  // Search String, Replace String, RFirst, RLast

    QTest::newRow("search and replace keeps blanks")
        << 0 << QStringList{" teh ", "the ", "", ""} << false << true << "TXT"
        << QStringList{" teh ", "the ", " ", " "};
    QTest::newRow("remove blocks") << 1 << QStringList{"<!--", "-->", "", ""} << false << false
                                   << "HTM" << QStringList{"<!--", "-->", " ", " "};
    QTest::newRow("remove blocks to end of line")
        << 1 << QStringList{"//", "typed before the tick", "", ""} << true << false << "CPP"
        << QStringList{"//", "(EOL)", " ", " "};
    QTest::newRow("replace formatting") << 2 << QStringList{"*", "*", "<B>", "</B>"} << false
                                        << true << "TXT" << QStringList{"*", "*", "<B>", "</B>"};
    QTest::newRow("replace formatting to end of line")
        << 2 << QStringList{"#", "typed before the tick", "<H1>", "</H1>"} << true << false << "GEN"
        << QStringList{"#", "(EOL)", "<H1>", "</H1>"};
    QTest::newRow("header lines, extension as typed")
        << 3 << QStringList{"Chapter One", "<H2>Chapter One</H2>", "", ""} << false << false
        << "txt" << QStringList{"Chapter One", "<H2>Chapter One</H2>", " ", " "};
    QTest::newRow("every box empty") << 0 << QStringList{"", "", "", ""} << false << false << ""
                                     << QStringList{"", "", " ", " "};
  }
  // Saves a row of the chosen kind and reads the file back: its texts, Type and case flag, and the
  // form's state afterwards.
  void saveStoresRowOfKind() {
    QFETCH(int, element);
    QFETCH(QStringList, typed);
    QFETCH(bool, toEndOfLine);
    QFETCH(bool, caseSensitive);
    QFETCH(QString, extension);
    QFETCH(QStringList, stored);

    option(*m_form, element)->click();
    // Only enabled boxes are typed into, so text is never left in a box the kind hides.
    for (int row = 0; row < 4; ++row) {
      if (field(*m_form, row)->isEnabled()) {
        field(*m_form, row)->setText(typed[row]);
      }
    }
    if (toEndOfLine) {
      child<QCheckBox>(*m_form, "toEndOfLineCheck")->click();
      // The tick disables box 1 and empties it, so the text typed before it cannot reach the row.
      QVERIFY(!field(*m_form, 1)->isEnabled());
      QVERIFY(field(*m_form, 1)->text().isEmpty());
    }
    if (caseSensitive) {
      child<QCheckBox>(*m_form, "caseSensitiveCheck")->click();
    }
    extensionBox(*m_form)->setText(extension);

    child<QPushButton>(*m_form, "saveButton")->click();

    QCOMPARE(m_messages->texts(), QStringList{kWelcome});
    const auto rules = loomwick::store::loadRules(m_rules->path());
    // Exactly one row: one click on Save stores one constraint.
    QCOMPARE(rules.constraints.size(), std::size_t{1});
    const auto& saved = rules.constraints.front();
    QCOMPARE(QString::fromStdString(saved.searchString), stored[0]);
    QCOMPARE(QString::fromStdString(saved.replaceString), stored[1]);
    QCOMPARE(QString::fromStdString(saved.rFirst), stored[2]);
    QCOMPARE(QString::fromStdString(saved.rLast), stored[3]);
    QCOMPARE(saved.type, std::optional<std::int64_t>(element + 1));
    QCOMPARE(saved.caseSensitive, caseSensitive);
    // The extension is stored even when empty: the all-empty row holds an engaged optional with ""
    // rather than no value.
    QCOMPARE(saved.fileType, std::optional<std::string>(extension.toStdString()));

    // Ready for the next constraint: boxes empty, everything else as it was.
    for (int row = 0; row < 4; ++row) {
      QVERIFY(field(*m_form, row)->text().isEmpty());
    }
    QCOMPARE(extensionBox(*m_form)->text(), extension);
    QCOMPARE(child<QCheckBox>(*m_form, "caseSensitiveCheck")->isChecked(), caseSensitive);
    QCOMPARE(child<QCheckBox>(*m_form, "toEndOfLineCheck")->isChecked(), toEndOfLine);
    QCOMPARE(kindCode(*m_form), element + 1);
  }

  // Switching kind empties the four boxes and takes away the end-of-line tick, but keeps the case
  // flag and the extension.
  void switchingKindEmptiesFieldsButKeepsCaseAndExtension() {
    child<QRadioButton>(*m_form, "removeBlocksOption")->click();
    field(*m_form, 0)->setText("[");
    child<QCheckBox>(*m_form, "toEndOfLineCheck")->click();
    child<QCheckBox>(*m_form, "caseSensitiveCheck")->click();
    extensionBox(*m_form)->setText("TXT");

    child<QRadioButton>(*m_form, "headerLinesOption")->click();

    for (int row = 0; row < 4; ++row) {
      QVERIFY(field(*m_form, row)->text().isEmpty());
    }
    QVERIFY(child<QCheckBox>(*m_form, "caseSensitiveCheck")->isChecked());
    QCOMPARE(extensionBox(*m_form)->text(), QStringLiteral("TXT"));
    QVERIFY(!child<QCheckBox>(*m_form, "toEndOfLineCheck")->isChecked());

    // The tick given under the earlier kind leaves no "(EOL)" behind.
    field(*m_form, 0)->setText("Contents");
    field(*m_form, 1)->setText("<H2>Contents</H2>");
    child<QPushButton>(*m_form, "saveButton")->click();
    const auto rules = loomwick::store::loadRules(m_rules->path());
    QCOMPARE(rules.constraints.size(), std::size_t{1});
    QCOMPARE(rules.constraints.front().replaceString, std::string("<H2>Contents</H2>"));
    // Type 4 is the header-lines kind chosen by the switch.
    QCOMPARE(rules.constraints.front().type, std::optional<std::int64_t>(4));
  }

  // Clear empties only the four boxes and stores nothing: extension, case tick and kind stay.
  void clearFieldsKeepsExtensionChecksAndKind() {
    child<QRadioButton>(*m_form, "replaceFormattingOption")->click();
    for (int row = 0; row < 4; ++row) {
      field(*m_form, row)->setText(QStringLiteral("text %1").arg(row));
    }
    child<QCheckBox>(*m_form, "caseSensitiveCheck")->click();
    extensionBox(*m_form)->setText("DOC");

    child<QPushButton>(*m_form, "clearButton")->click();

    for (int row = 0; row < 4; ++row) {
      QVERIFY(field(*m_form, row)->text().isEmpty());
    }
    QCOMPARE(extensionBox(*m_form)->text(), QStringLiteral("DOC"));
    QVERIFY(child<QCheckBox>(*m_form, "caseSensitiveCheck")->isChecked());
    QCOMPARE(kindCode(*m_form), 3);
    QVERIFY(loomwick::store::loadRules(m_rules->path()).constraints.empty());
  }

  // Unticking end of line gives box 1 back.
  void untickingEndOfLineEnablesReplaceBoxAgain() {
    child<QRadioButton>(*m_form, "removeBlocksOption")->click();
    auto* endOfLine = child<QCheckBox>(*m_form, "toEndOfLineCheck");
    endOfLine->click();
    QVERIFY(!field(*m_form, 1)->isEnabled());
    endOfLine->click();
    QVERIFY(field(*m_form, 1)->isEnabled());
    // The case box applies the same rule and so changes nothing here.
    child<QCheckBox>(*m_form, "caseSensitiveCheck")->click();
    QVERIFY(field(*m_form, 1)->isEnabled());
  }

  // What the rule being typed does to the sample line, shown as it is typed: the boxes must reach
  // the rule's fields as "Save Constraint" would store them.
  void tryItOnShowsTypedRule_data() {
    QTest::addColumn<int>("element");
    QTest::addColumn<QStringList>("typed");  // field boxes 0 to 3
    QTest::addColumn<bool>("toEndOfLine");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("rule");  // Search String, Replace String, RFirst, RLast
    QTest::addColumn<QString>("sample");

    QTest::newRow("search and replace")
        << 0 << QStringList{"teh", "the", "", ""} << false << false
        << QStringList{"teh", "the", " ", " "} << "Teh cat saw teh dog";
    QTest::newRow("case sensitive") << 0 << QStringList{"teh", "the", "", ""} << false << true
                                    << QStringList{"teh", "the", " ", " "} << "Teh cat saw teh dog";
    QTest::newRow("remove to end of line")
        << 1 << QStringList{"//", "", "", ""} << true << false
        << QStringList{"//", "(EOL)", " ", " "} << "x = 1; // note";
    QTest::newRow("replace formatting")
        << 2 << QStringList{"*", "*", "<B>", "</B>"} << false << false
        << QStringList{"*", "*", "<B>", "</B>"} << "a *bold* word";
    QTest::newRow("header line") << 3 << QStringList{"Contents", "<H2>Contents</H2>", "", ""}
                                 << false << false
                                 << QStringList{"Contents", "<H2>Contents</H2>", " ", " "}
                                 << "Contents";
  }
  // Types a rule with the sample already entered and compares the result label with applyRule run
  // on the row the boxes should make.
  void tryItOnShowsTypedRule() {
    QFETCH(int, element);
    QFETCH(QStringList, typed);
    QFETCH(bool, toEndOfLine);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, rule);
    QFETCH(QString, sample);

    option(*m_form, element)->click();
    child<QLineEdit>(*m_form, "tryItOnBox")->setText(sample);
    for (int row = 0; row < 4; ++row) {
      if (field(*m_form, row)->isEnabled()) {
        field(*m_form, row)->setText(typed[row]);
      }
    }
    if (toEndOfLine) {
      child<QCheckBox>(*m_form, "toEndOfLineCheck")->click();
    }
    if (caseSensitive) {
      child<QCheckBox>(*m_form, "caseSensitiveCheck")->click();
    }

    loomwick::engine::Constraint expected;
    // An empty file type, since no extension is typed in this test.
    expected.fileType = "";
    expected.type = element + 1;
    expected.searchString = rule[0].toStdString();
    expected.replaceString = rule[1].toStdString();
    expected.rFirst = rule[2].toStdString();
    expected.rLast = rule[3].toStdString();
    expected.caseSensitive = caseSensitive;
    const QString shown = child<QLabel>(*m_form, "tryItOnResult")->text();
    QCOMPARE(shown,
             QString::fromStdString(loomwick::engine::applyRule(expected, sample.toStdString())));
    // Each sample is one the rule changes, so a label that simply repeats the sample cannot pass
    // by matching applyRule.
    QVERIFY(shown != sample);
    // Nothing is stored by trying.
    QVERIFY(loomwick::store::loadRules(m_rules->path()).constraints.empty());
  }

  // A run applies the stored rules of the file type first, in table order, and the new rule
  // last: an escaping GEN rule before it changes what the new rule meets.
  void tryItOnShowsWhatARunWrites_data() {
    // The new rule replaces the search text with <STRONG>, and boldStep is the index of its own
    // step in the list.
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("boldStep");  // the new rule's own change; -1 for none
    QTest::addColumn<QString>("note");

    // Search <b> on the sample <b>bold</b>: row 1 first makes &lt;b>bold&lt;/b>, where <b> no
    // longer occurs, so the new rule changes nothing and no step is bold.
    QTest::newRow("the escaping rule changes the line first")
        << "<b>"
        << "TXT"
        << "&lt;b>bold&lt;/b>" << QStringList{"Row 1: <b>bold</b> \u2192 &lt;b>bold&lt;/b>"} << -1
        << "Row 1 changes the line first: the new rule then finds nothing to change.";
    // Search &lt;b>: after row 1, the new rule as row 3 turns &lt;b>bold&lt;/b> into
    // <STRONG>bold&lt;/b>, and its step, index 1, is bold.
    QTest::newRow("the new rule after the escaping rule")
        << "&lt;b>"
        << "TXT"
        << "<STRONG>bold&lt;/b>"
        << QStringList{"Row 1: <b>bold</b> \u2192 &lt;b>bold&lt;/b>",
                       "New rule, row 3: &lt;b>bold&lt;/b> \u2192 <STRONG>bold&lt;/b>"}
        << 1 << "Row 1 changes the line first.";
    QTest::newRow("a file type without rows of its own")
        << "&lt;b>"
        << "LOG"
        << "<STRONG>bold&lt;/b>"
        << QStringList{"Row 1: <b>bold</b> \u2192 &lt;b>bold&lt;/b>",
                       "New rule, row 3: &lt;b>bold&lt;/b> \u2192 <STRONG>bold&lt;/b>"}
        << 1 << "Row 1 changes the line first.";
    // With the extension txt no stored row applies and the list is empty; the result is the new
    // rule's alone, <b> becoming <STRONG> to give <STRONG>bold</b>.
    QTest::newRow("a lower-case extension applies to no file")
        << "<b>"
        << "txt"
        << "<STRONG>bold</b>" << QStringList{} << -1
        << "This rule applies to no file (no file type 'txt': extensions are compared in upper "
           "case). Above is what it does alone.";
  }
  void tryItOnShowsWhatARunWrites() {
    QFETCH(QString, search);
    QFETCH(QString, extension);
    QFETCH(QString, result);
    QFETCH(QStringList, steps);
    QFETCH(int, boldStep);
    QFETCH(QString, note);
    // The GEN escaping row is row 1 and the DOC row, whose change is never listed for these
    // extensions, is row 2, so the new rule is reported as row 3.
    loomwick::store::NewConstraint escaping;
    escaping.searchString = "<";
    escaping.replaceString = "&lt;";
    escaping.fileType = "GEN";
    loomwick::store::addConstraint(m_rules->path(), escaping);
    loomwick::store::NewConstraint other;
    other.searchString = "b";
    other.replaceString = "X";
    other.fileType = "DOC";
    loomwick::store::addConstraint(m_rules->path(), other);
    // The form is made again after the rows are added, so the form under test is opened on a file
    // that holds them.
    m_form = std::make_unique<ConstraintForm>(m_rules->path());

    field(*m_form, 0)->setText(search);
    field(*m_form, 1)->setText(QStringLiteral("<STRONG>"));
    extensionBox(*m_form)->setText(extension);
    child<QLineEdit>(*m_form, "tryItOnBox")->setText(QStringLiteral("<b>bold</b>"));

    QCOMPARE(child<QLabel>(*m_form, "tryItOnResult")->text(), result);
    auto* list = child<QListWidget>(*m_form, "tryItOnSteps");
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) {
      shown.append(list->item(i)->text());
      // An item is bold only when it is the new rule's own change; -1 leaves every item plain.
      QCOMPARE(list->item(i)->font().bold(), i == boldStep);
    }
    QCOMPARE(shown, steps);
    QCOMPARE(child<QLabel>(*m_form, "tryItOnNote")->text(), note);
  }

  void everyTextFits_data() {
    QTest::addColumn<int>("element");
    for (int element = 0; element < 4; ++element) {
      QTest::addRow("kind %d", element + 1) << element;
    }
  }
  // For each of the four kinds, no text on the form is reported as not fitting.
  void everyTextFits() {
    QFETCH(int, element);
    option(*m_form, element)->click();
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(*m_form), QStringList{});
  }

  // shownCaption's access-key rules: a single & before a character is dropped, && gives one &, and
  // a trailing & goes.
  void shownCaptionAppliesAccessKeys_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shown");
    QTest::newRow("access key") << "&Save Constraint"
                                << "Save Constraint";
    QTest::newRow("doubled") << "search && replace's"
                             << "search & replace's";
    // Only the & goes; the blank stays, leaving two spaces between the words.
    QTest::newRow("before a blank") << "front & back"
                                    << "front  back";
    // a&&&b: the first pair gives one &, then &b loses its &, leaving a&b.
    QTest::newRow("three in a row") << "a&&&b"
                                    << "a&b";
    QTest::newRow("at the end") << "end&"
                                << "end";
  }
  void shownCaptionAppliesAccessKeys() {
    QFETCH(QString, caption);
    QFETCH(QString, shown);
    QCOMPARE(shownCaption(caption), shown);
  }

 private:
  // Held by pointer so init can make fresh objects for each test and cleanup can fix the order
  // they are destroyed in.
  std::unique_ptr<RulesFile> m_rules;
  std::unique_ptr<MessageCapture> m_messages;
  std::unique_ptr<ConstraintForm> m_form;
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ConstraintFormTest)
#include "tst_constraint_form.moc"
