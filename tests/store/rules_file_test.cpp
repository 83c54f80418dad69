/*
 * Tests that loading a rules file picks its reader from what the file holds, not from its name,
 * and that every refusal names the file. The fixture builds a starter rules database for each test
 * and keeps both its bytes and its TOML export. Each case can then write either form under any
 * name and compare the loaded rules through described(), a text rendering of every field a run
 * uses. Further cases cover unreadable, missing and empty files: they check which format
 * rulesFormatOf reports and which reader's message follows the quoted file name.
 */
#include "loomwick/store/rules_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_toml.h"
#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace store = loomwick::store;
using loomwick::engine::inQuotes;
using loomwick::engine::Rules;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;
using store::RulesFormat;

// Everything a run takes from the rules, but the warnings (which name the file they come from).
std::string described(const Rules& rules) {
  std::ostringstream out;
  const auto& s = rules.settings;
  // Fields are joined by '|' and each record ends in a newline, so two Rules render alike only
  // when every listed field matches, in the same order.
  out << s.endOfLine << '|' << s.header << '|' << s.footer << '|' << s.indexPageName << '\n';
  for (const auto& type : rules.fileTypes) {
    out << "T " << type.identifier << '|' << type.titleLine << '|' << type.beginSection << '|'
        << type.endSection << '|' << type.groupId << '\n';
  }
  for (const auto& group : rules.groups) {
    out << "G " << group.groupId << '|' << group.header << '|' << group.footer << '\n';
  }
  for (const auto& rule : rules.constraints) {
    // An absent file type prints "-" and an absent type prints -1, so a missing value still leaves
    // a mark in the rendering.
    out << "C " << rule.fileType.value_or("-") << '|' << rule.type.value_or(-1) << '|'
        << rule.searchString << '|' << rule.replaceString << '|' << rule.rFirst << '|' << rule.rLast
        << '|' << rule.caseSensitive << '\n';
  }
  const auto& o = rules.options;
  // The enum options are cast to int so the stream prints their numbers. They run together with no
  // separators and are compared as one string.
  out << "O " << static_cast<int>(o.pageNames) << o.escapeText << o.keepLayout
      << static_cast<int>(o.inputEncoding) << static_cast<int>(o.indexSort)
      << static_cast<int>(o.subfolders) << static_cast<int>(o.binary) << o.placeholders
      << static_cast<int>(o.lineEnds) << o.autolink << '|' << o.titleTemplate << '|' << o.indexEntry
      << '|' << o.markdownTypes << '\n';
  return out.str();
}

class RulesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starter contents give the database at least one file type, which
    // ReadsEitherKindUnderAnyName asserts before relying on it.
    store::createRulesDatabase(m_database, store::RulesContents::Starter);
    // The bytes and the TOML text are read once, so each case writes its own copy and m_database
    // itself is never touched.
    m_databaseBytes = readFile(m_database);
    m_text = store::exportedRulesToml(m_database);
  }

  TemporaryFolder m_folder;
  // m_folder is declared before m_database, so it is constructed first and the path can be built
  // from it.
  fs::path m_database = m_folder / "original.mdb";
  std::string m_databaseBytes;
  std::string m_text;
};

// What a file holds decides how it is read, whatever it is called.
TEST_F(RulesFile, ReadsEitherKindUnderAnyName) {
  struct Case {
    const char* name;
    RulesFormat holds;
  };
  // Most names are paired with the format their extension does not suggest, for example TOML text
  // in an .mdb file and database bytes in a .toml file, which shows that detection ignores the
  // name.
  const Case cases[] = {
      {"rules.toml", RulesFormat::Database},
      {"RULES.TOML", RulesFormat::Database},
      {"loomwick.mdb", RulesFormat::Text},
      {"rules", RulesFormat::Text},
      {"rules.txt", RulesFormat::Text},
      {"site.toml", RulesFormat::Text},
  };
  // The expected rendering comes from the database loaded by its usual path; every copy must load
  // to exactly this text.
  const std::string expected = described(store::loadRules(m_database));
  ASSERT_NE(expected.find("T *.TXT"), std::string::npos) << "the starter rules hold a file type";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = m_folder / c.name;
    // The copy holds either the raw database bytes or their exported TOML, depending on the case.
    writeFile(file, c.holds == RulesFormat::Database ? m_databaseBytes : m_text);
    EXPECT_EQ(store::rulesFormatOf(file), c.holds);
    EXPECT_EQ(described(store::loadRulesFrom(file)), expected);
    fs::remove(file);
  }
}

// What is neither says so and names the file; what cannot be looked into, or is empty, is read
// as its name says, with the messages of that reader.
TEST_F(RulesFile, RefusesWhatItCannotReadNamingTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no such file
    RulesFormat takenAs;
    std::string message;  // what follows the file's name in quotes
  };
  // These are 220 bytes that open the way an Access file does, padded with filler; detection takes
  // them as a database, so the database reader's message applies.
  const std::string access = std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(200, 'x');
  // Content that is neither format is refused with the "neither" wording under any name. Malformed
  // TOML is reported by the TOML reader with its line, even in an .mdb file. Access bytes, an
  // empty file and a missing file are taken as their name says.
  const Case cases[] = {
      {"notes.mdb",
       "These are notes, not rules.\n",
       RulesFormat::Text,
       ": it is neither an SQLite rules database nor TOML text (as TOML, line 1: "},
      {"rules", std::string("\x89PNG\r\n\x1a\n\0\0", 10), RulesFormat::Text, ": it is neither"},
      {"rules.toml", "These are notes, not rules.\n", RulesFormat::Text, ": line 1: "},
      {"loomwick.mdb",
       "[[GlobalDefs]]\nID = 'Layout'\nContent = 'sideways'\n",
       RulesFormat::Text,
       ": line 3: "},
      {"loomwick.mdb", access, RulesFormat::Database, " is a Microsoft Access file"},
      {"loomwick.mdb", "", RulesFormat::Database, " is an empty file (0 bytes)"},
      {"loomwick.mdb", std::nullopt, RulesFormat::Database, ": the file does not exist"},
      {"rules.toml", std::nullopt, RulesFormat::Text, ": no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.message));
    const fs::path file = m_folder / c.name;
    // A case without bytes writes nothing, so the file does not exist.
    if (c.bytes) writeFile(file, *c.bytes);
    EXPECT_EQ(store::rulesFormatOf(file), c.takenAs);
    std::string message;
    // message stays empty if nothing is thrown, and the find below then fails, so a missing error
    // is caught too.
    try {
      static_cast<void>(store::loadRulesFrom(file));
    } catch (const loomwick::Error& e) {
      message = e.what();
    }
    // The quoted file name must come directly before the reason, not just somewhere in the
    // message.
    EXPECT_NE(message.find(inQuotes(file) + c.message), std::string::npos) << message;
    fs::remove(file);
  }
}

// Empty rules text is rules without rows, as an import of it makes.
TEST_F(RulesFile, AnEmptyTomlFileHoldsNoRules) {
  // Both a comment-only file and a zero-byte file count as text, whereas an empty .mdb file is
  // taken as a database and refused.
  writeFile(m_folder / "empty.toml", "# nothing yet\n");
  writeFile(m_folder / "zero.toml", "");
  for (const char* name : {"empty.toml", "zero.toml"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store::rulesFormatOf(m_folder / name), RulesFormat::Text);
    const Rules rules = store::loadRulesFrom(m_folder / name);
    EXPECT_TRUE(rules.fileTypes.empty() && rules.groups.empty() && rules.constraints.empty());
    // A setting that is not given reads as empty text.
    EXPECT_EQ(rules.settings.header, "");
  }
}

}  // namespace
