/*
 * Tests the TOML form of a rules database: export from SQLite to text, import back into a
 * database, and loading rules straight from the text. Helpers run raw SQL on a database file as an
 * outside tool would, list every stored value with its SQLite storage class, capture the
 * loomwick::Error message a call throws, and list a folder's names to prove that no stray or
 * temporary files remain. The fixture makes fresh databases whose GlobalDefs rows are replaced by
 * the test's own rows. Together the tests check several things: round trips keep values, kinds and
 * text byte for byte. An export refuses anything TOML cannot hold and replaces only a regular
 * file. Imports and loads reject bad text by naming the file, line and field, and change nothing.
 */
#include "loomwick/store/rules_toml.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace store = loomwick::store;
using loomwick::Error;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// Runs SQL on a database file the way another tool would; each row of the result is its cells
// joined by " | ", each cell as typeof(x):quote(x) when the query asks for it.
std::vector<std::string> sql(const fs::path& path, const std::string& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
  std::vector<std::string> rows;
  // prepare_v2 moves rest past the statement it compiled, so several statements separated by
  // semicolons run one after another.
  const char* rest = statements.c_str();
  while (*rest != '\0') {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(message);
    }
    // A null statement with SQLITE_OK means only whitespace or comments were left.
    if (statement == nullptr) break;
    // Rows are collected until step returns anything other than a row.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // A NULL cell gives a null pointer and is written as empty text; queries that must tell
        // NULL apart from empty text use quote().
        const auto* text = sqlite3_column_text(statement, i);
        row += (i == 0 ? "" : " | ") + std::string(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// Every row of the four tables, each value with its storage class, in table order.
std::vector<std::string> everyValue(const fs::path& path) {
  // Rows are ordered by rowid, so a comparison follows insertion order. typeof shows whether a
  // value kept its storage class; for example, the CSV row's 2.5 must still be real after a round
  // trip.
  std::vector<std::string> rows;
  for (const char* query : {
           "SELECT 'G', typeof(ID), quote(ID), typeof(Content), quote(Content) FROM GlobalDefs "
           "ORDER BY rowid",
           "SELECT 'F', quote(Identifier), quote(Description), typeof(\"Title Line\"), "
           "quote(\"Title Line\"), quote(\"End of Line\"), quote(BeginSection), "
           "quote(EndSection), quote(GroupID) FROM FileTypes ORDER BY rowid",
           "SELECT 'R', quote(GroupID), quote(Header), quote(Footer) FROM Groups ORDER BY rowid",
           "SELECT 'C', quote(FileType), typeof(Type), quote(Type), quote(\"Search String\"), "
           "quote(\"Replace String\"), quote(RFirst), quote(RLast), typeof(CaseSensitive), "
           "quote(CaseSensitive) FROM Constraints ORDER BY rowid",
       }) {
    // Each query starts with a one-letter tag, so rows from different tables can never match each
    // other.
    for (std::string& row : sql(path, query)) rows.push_back(std::move(row));
  }
  return rows;
}

// Returns what() of the first loomwick::Error thrown; other exceptions pass through. If nothing is
// thrown, it records a failure and returns empty text, so the callers' find checks fail as well.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no loomwick::Error was thrown";
  return {};
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The names are sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

// Values of every kind a rules database may hold, including the odd ones other tools leave.
constexpr const char* kAwkwardRows = R"sql(
  INSERT INTO GlobalDefs VALUES ('EndofLine', '<P>'), ('Header', 'line one' || char(10) || 'two'),
    ('Footer', ''), ('IndexPageName', 'index.html'), ('SomeOption', 42), ('Spare', NULL),
    (NULL, 'it''s "quoted" \ back' || char(13, 9) || 'é✓ 𝄞');
  INSERT INTO FileTypes VALUES ('TXT', 'plain text', 1, NULL, '<PRE>', '</PRE>', 'TEXT'),
    ('LOG', NULL, 'first', '', NULL, NULL, NULL), ('CSV', '', 2.5, NULL, NULL, NULL, ''),
    ('BIG', NULL, 9223372036854775807, NULL, NULL, NULL, NULL),
    ('NEG', NULL, -9223372036854775808, NULL, NULL, NULL, NULL), ('007', NULL, 0, '', '', '', '');
  INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '</UL>'), (NULL, NULL, NULL);
  INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1),
    ('TXT', 3, '*', '*', '<B>', '</B>', 0), ('TXT', NULL, ' a ', ' b ', '', '', NULL),
    (NULL, 'x', '0.1', '1e5', NULL, NULL, 0.1), ('GEN', 2, '//', '(EOL)', NULL, NULL, 'yes');
)sql";

class RulesToml : public ::testing::Test {
 protected:
  // A new rules database holding `rows` instead of the default settings.
  fs::path database(const char* name, const std::string& rows) {
    const fs::path path = m_folder / name;
    store::createRulesDatabase(path);
    sql(path, "DELETE FROM GlobalDefs;" + rows);
    return path;
  }

  TemporaryFolder m_folder;
};

TEST_F(RulesToml, ExportWritesTablesInOrderOneEntryPerRowWithoutEmptyFields) {
  // Constraints rows are inserted before FileTypes and Groups, so the expected text shows that
  // export writes the tables in the fixed order GlobalDefs, FileTypes, Groups, Constraints.
  const fs::path db = database("a.mdb", R"sql(
    INSERT INTO GlobalDefs VALUES ('EndofLine', '<P>'), ('Header', 'a' || char(10) || 'b');
    INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1);
    INSERT INTO FileTypes VALUES ('TXT', NULL, 1, NULL, NULL, NULL, 'TEXT');
    INSERT INTO Groups VALUES ('TEXT', 'it''s', NULL);
  )sql");
  // With Keep and no file at the target, export still writes it and returns true.
  EXPECT_TRUE(store::exportRulesToml(db, m_folder / "a.toml", store::ExistingFile::Keep));
  // The rows follow a header of comment lines that explains the tables and fields.
  const std::string text = readFile(m_folder / "a.toml");
  // Searching with a leading newline finds the first table entry, so everything before it is the
  // comment header.
  const std::size_t rows = text.find("\n[[GlobalDefs]]\n");
  ASSERT_NE(rows, std::string::npos) << text;
  std::istringstream header(text.substr(0, rows));
  for (std::string line; std::getline(header, line);) {
    EXPECT_TRUE(line.starts_with("# ") || line == "#" || line.empty()) << line;
  }
  for (const std::string_view name : {"[[Constraints]]", "'Search String'", "RFirst", "GEN"}) {
    EXPECT_NE(text.substr(0, rows).find(name), std::string::npos) << name;
  }
  // The header must mention each site option's id after a space, so the comments document every
  // option.
  for (const auto& option : loomwick::engine::kSiteOptions) {
    EXPECT_NE(text.substr(0, rows).find(" " + std::string(option.id)), std::string::npos)
        << option.id;
  }
  // NULL fields are left out entirely. A text containing a line break goes into triple basic
  // quotes, and a text containing a single quote goes into basic quotes. Integers stay bare, and a
  // blank line separates entries.
  EXPECT_EQ(text.substr(rows + 1),
            "[[GlobalDefs]]\n"
            "ID = 'EndofLine'\n"
            "Content = '<P>'\n"
            "\n"
            "[[GlobalDefs]]\n"
            "ID = 'Header'\n"
            "Content = \"\"\"\na\nb\"\"\"\n"
            "\n"
            "[[FileTypes]]\n"
            "Identifier = 'TXT'\n"
            "'Title Line' = 1\n"
            "GroupID = 'TEXT'\n"
            "\n"
            "[[Groups]]\n"
            "GroupID = 'TEXT'\n"
            "Header = \"it's\"\n"
            "\n"
            "[[Constraints]]\n"
            "FileType = 'GEN'\n"
            "Type = 1\n"
            "'Search String' = '&'\n"
            "'Replace String' = '&amp;'\n"
            "CaseSensitive = 1\n");
}

TEST_F(RulesToml, RoundTripKeepsRowsValuesAndKindsAndText) {
  const fs::path original = database("original.mdb", kAwkwardRows);
  ASSERT_TRUE(store::exportRulesToml(original, m_folder / "first.toml", store::ExistingFile::Keep));
  const std::string first = readFile(m_folder / "first.toml");

  // Into a new file, and into an existing one that held other rows and the default settings.
  store::importRulesToml(m_folder / "first.toml", m_folder / "new.mdb");
  const fs::path existing = m_folder / "existing.mdb";
  store::createRulesDatabase(existing);
  // The existing database holds a row the text lacks, plus the default settings. After the import
  // it must equal the original exactly, so an import replaces every table's rows.
  sql(existing, "INSERT INTO Constraints (FileType, Type) VALUES ('OLD', 1)");
  store::importRulesToml(m_folder / "first.toml", existing);

  const std::vector<std::string> expected = everyValue(original);
  // 7 + 6 + 2 + 5 are the row counts of kAwkwardRows' four tables.
  ASSERT_EQ(expected.size(), 7u + 6u + 2u + 5u);
  for (const fs::path& copy : {m_folder / "new.mdb", existing}) {
    EXPECT_EQ(everyValue(copy), expected) << copy;
    ASSERT_TRUE(
        store::exportRulesToml(copy, m_folder / "again.toml", store::ExistingFile::Replace));
    EXPECT_EQ(readFile(m_folder / "again.toml"), first) << copy;
  }
  // The snapshot straight from the text equals the one from the database it makes.
  const loomwick::engine::Rules fromText = store::loadRulesToml(m_folder / "first.toml");
  const loomwick::engine::Rules fromDatabase = store::loadRules(original);
  ASSERT_EQ(fromText.constraints.size(), fromDatabase.constraints.size());
  EXPECT_EQ(fromText.settings.header, fromDatabase.settings.header);
  // The Footer row holds empty text, which reads as an empty setting.
  EXPECT_EQ(fromText.settings.footer, "");
  // rowNumber is compared as well, so loading from text numbers the constraints the way loading
  // from the database does.
  for (std::size_t i = 0; i < fromText.constraints.size(); ++i) {
    const auto& a = fromText.constraints[i];
    const auto& b = fromDatabase.constraints[i];
    EXPECT_EQ(std::tie(a.fileType,
                       a.type,
                       a.searchString,
                       a.replaceString,
                       a.rFirst,
                       a.rLast,
                       a.caseSensitive,
                       a.rowNumber),
              std::tie(b.fileType,
                       b.type,
                       b.searchString,
                       b.replaceString,
                       b.rFirst,
                       b.rLast,
                       b.caseSensitive,
                       b.rowNumber))
        << "constraint " << i;
  }
  ASSERT_EQ(fromText.fileTypes.size(), fromDatabase.fileTypes.size());
  for (std::size_t i = 0; i < fromText.fileTypes.size(); ++i) {
    EXPECT_EQ(fromText.fileTypes[i].identifier, fromDatabase.fileTypes[i].identifier);
    EXPECT_EQ(fromText.fileTypes[i].titleLine, fromDatabase.fileTypes[i].titleLine);
  }
}

TEST_F(RulesToml, FieldsOfOtherToolsAreExportedButNeverInventedByAnImport) {
  const fs::path db = m_folder / "tool.mdb";
  // Table and field names differ in letter case from Loomwick's, globaldefs has an extra Remark
  // field, and some columns have no declared type.
  sql(db, R"sql(
    CREATE TABLE globaldefs (id TEXT, CONTENT TEXT, Remark TEXT);
    CREATE TABLE FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection,
                            EndSection, GroupID);
    CREATE TABLE Groups (GroupID, Header, Footer);
    CREATE TABLE constraints (filetype TEXT, type INTEGER, "search string" TEXT,
                              "replace string" TEXT, rfirst TEXT, rlast TEXT, casesensitive);
    INSERT INTO globaldefs VALUES ('Header', '<HTML>', 'kept');
  )sql");
  ASSERT_TRUE(store::exportRulesToml(db, m_folder / "tool.toml", store::ExistingFile::Keep));
  // The fields Loomwick knows take their own spelling; the others keep theirs.
  const std::string text = readFile(m_folder / "tool.toml");
  // id and CONTENT are written as ID and Content, while Remark keeps its own spelling.
  EXPECT_EQ(text.substr(text.find("\n[[GlobalDefs]]\n") + 1),
            "[[GlobalDefs]]\nID = 'Header'\nContent = '<HTML>'\nRemark = 'kept'\n");
  // A field the database lacks is refused, for a new database as for an existing one, and
  // nothing changes: a misspelt field must not pass for a rule without a value.
  const fs::path plain = database("plain.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'f');");
  // The import is refused both into an existing database lacking Remark and into a database that
  // does not exist yet.
  for (const fs::path& target : {plain, m_folder / "new.mdb"}) {
    const std::string message =
        errorOf([&] { store::importRulesToml(m_folder / "tool.toml", target); });
    EXPECT_NE(message.find("tool.toml"), std::string::npos) << message;
    EXPECT_NE(message.find("has no field \"Remark\""), std::string::npos) << message;
  }
  EXPECT_FALSE(fs::exists(m_folder / "new.mdb"));
  EXPECT_EQ(sql(plain, "SELECT ID, Content FROM GlobalDefs"),
            std::vector<std::string>{"Footer | f"});
}

// Every text must come back from its TOML form byte for byte, whichever form the text takes.
TEST(RulesTomlText, EveryTextComesBackUnchanged) {
  // Hand-picked texts sit at the edges of TOML quoting: both quote kinds, a backslash at the end
  // or before a line end, a line break first or last, lone carriage returns, control bytes, NUL
  // and non-ASCII text.
  std::vector<std::string> texts = {
      "",
      "plain",
      "it's",
      "\"quoted\"",
      "'''\"\"\"",
      "back\\slash",
      "line\nbreak",
      "\nstarts with a line break",
      "ends with a line break\n",
      "\n\n",
      "ends with a quote\n\"",
      "quotes \"\"\" inside\n\"\"",
      "backslash at the end\n\\",
      "backslash before a line end \\\nnext",
      "cr lf\r\nand cr\r",
      "tab\tand\x01control\x7F\nbytes",
      std::string("nul\0byte\n", 9),
      "é ✓ 𝄞\nünïcödé",
  };
  // The fixed seed makes the 2000 random texts the same on every run. Their lengths run from 0 to
  // 9, and they are drawn from characters that each force a quoting choice.
  std::mt19937 random(7);
  const std::string alphabet = "a\"\\\n\r\t' ";
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 10, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  store::TableRows groups{"Groups", {"Header"}, {}};
  for (const std::string& text : texts) groups.rows.push_back({text});
  const std::string toml = store::rulesTomlText({groups});
  const std::vector<store::TableRows> back = store::parseRulesToml(toml, "texts.toml");
  // Parsing returns all four tables, even those the text does not mention; index 2 holds Groups.
  ASSERT_EQ(back.size(), 4u);
  ASSERT_EQ(back[2].rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(back[2].rows[i], std::vector<store::StoredValue>{texts[i]}) << "text " << i;
  }
  // Writing the parsed tables again must give the same text, so the form chosen for each text is
  // stable.
  EXPECT_EQ(store::rulesTomlText(back), toml);
}

// Field names of other tools come back as they were, whatever quoting they need.
TEST(RulesTomlText, EveryFieldNameComesBackUnchanged) {
  // These names need a bare key, a literal-quoted key, a basic-quoted key with escapes, or
  // non-ASCII bytes.
  const std::vector<std::string> names = {
      "plain", "Title Line", "it's", "it's \"both\"", "back\\slash", "tab\tname", "é ✓"};
  // One value of each stored kind is written under every name: an integer, single-line text,
  // multi-line text and a real.
  const std::vector<store::StoredValue> values = {
      std::int64_t{3}, std::string("text"), std::string("two\nlines"), 1.5};
  for (const store::StoredValue& value : values) {
    store::TableRows groups{
        "Groups", names, {std::vector<store::StoredValue>(names.size(), value)}};
    const std::string toml = store::rulesTomlText({groups});
    const std::vector<store::TableRows> back = store::parseRulesToml(toml, "names.toml");
    ASSERT_EQ(back.size(), 4u) << toml;
    ASSERT_EQ(back[2].rows.size(), 1u) << toml;
    for (const std::string& name : names) {
      // Each column is looked up by name, and its value is read at the same index of the row.
      const auto at = std::ranges::find(back[2].columns, name);
      ASSERT_NE(at, back[2].columns.end()) << name << " in\n" << toml;
      EXPECT_EQ(back[2].rows[0][static_cast<std::size_t>(at - back[2].columns.begin())], value)
          << name;
    }
  }
}

struct RefusedExport {
  const char* what;
  const char* rows;
  const char* place;  // the table, row and field the message names
};

TEST_F(RulesToml, ExportRefusesWhatTomlCannotHoldNamingTheFieldAndWritesNothing) {
  // The first case puts a good row before the bad one, so the message must count rows from 1 and
  // name the second.
  const std::vector<RefusedExport> cases = {
      {"a byte that is no UTF-8",
       "INSERT INTO Constraints VALUES ('GEN', 1, 'a', 'b', NULL, NULL, 0),"
       " ('GEN', 1, 'x' || CAST(X'FF' AS TEXT), 'y', NULL, NULL, 0);",
       "Constraints row 2, field \"Search String\""},
      {"a cut character",
       "INSERT INTO GlobalDefs VALUES ('Header', CAST(X'3CC3' AS TEXT));",
       "GlobalDefs row 1, field \"Content\""},
      {"an overlong form",
       "INSERT INTO FileTypes (Identifier, GroupID) VALUES ('T', X'C0AF');",
       "FileTypes row 1, field \"GroupID\""},
      {"a surrogate",
       "INSERT INTO Groups (GroupID, Footer) VALUES ('G', CAST(X'EDA080' AS TEXT));",
       "Groups row 1, field \"Footer\""},
  };
  for (const RefusedExport& c : cases) {
    const fs::path db = database("refused.mdb", c.rows);
    const fs::path toml = m_folder / "refused.toml";
    // An earlier file is placed at the target so the test can show it survives a refused export
    // unchanged.
    writeFile(toml, "earlier export");
    const std::string message = errorOf(
        [&] { static_cast<void>(store::exportRulesToml(db, toml, store::ExistingFile::Replace)); });
    EXPECT_NE(message.find(c.place), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find("refused.toml"), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(readFile(toml), "earlier export") << c.what;
    // Only the database and the untouched target may remain; any other name would be a leftover
    // temporary file.
    EXPECT_EQ(namesIn(m_folder.path()), (std::vector<std::string>{"refused.mdb", "refused.toml"}))
        << c.what;
    fs::remove(db);
    fs::remove(toml);
  }
}

TEST_F(RulesToml, ExportNeverOverwritesADatabase) {
  const fs::path db = database("a.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'f');");
  const fs::path other = database("b.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'kept');");
  // Even with Replace, a target that is a database is refused, and the message quotes its path.
  const std::string message = errorOf(
      [&] { static_cast<void>(store::exportRulesToml(db, other, store::ExistingFile::Replace)); });
  EXPECT_NE(message.find("'" + other.string() + "'"), std::string::npos) << message;
  EXPECT_EQ(sql(other, "SELECT Content FROM GlobalDefs"), std::vector<std::string>{"kept"});
}

// What is at the target beforehand; made in the test's own folder.
struct ExportTarget {
  const char* what;
  std::function<void(const fs::path&)> make;
  // An empty reason means a regular file, which is kept under Keep and replaced under Replace.
  const char* reason;  // empty: a regular file, kept unless replacing
};

// An export replaces only a regular file, and that only when asked; anything else at the name is
// refused without being opened (a FIFO read would wait for ever), and stays what it was.
TEST_F(RulesToml, ExportReplacesOnlyARegularFileAndOnlyWhenAsked) {
  const fs::path db = database("a.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'f');");
  const std::vector<ExportTarget> targets = {
      {"a regular file", [](const fs::path& p) { writeFile(p, "edited by hand"); }, ""},
      {"a FIFO",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a character device",
       [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
       "it is not a regular file"},
      {"a link to standard output",
       [](const fs::path& p) { fs::create_symlink("/proc/self/fd/1", p); },
       "it is not a regular file"},
      {"a link to a regular file",
       [this](const fs::path& p) {
         writeFile(m_folder / "linked.toml", "edited by hand");
         fs::create_symlink(m_folder / "linked.toml", p);
       },
       "it is not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
  };
  for (const ExportTarget& target : targets) {
    for (const store::ExistingFile existing :
         {store::ExistingFile::Keep, store::ExistingFile::Replace}) {
      const fs::path file = m_folder / "target.toml";
      target.make(file);
      // An ASSERT inside make only leaves the lambda, so the fatal failure is checked here to stop
      // the test.
      if (::testing::Test::HasFatalFailure()) return;  // mknod needs root; the tests run as root
      // symlink_status does not follow links, so the recorded type is the link's own; it is
      // compared afterwards to show the target was not replaced.
      const auto type = fs::symlink_status(file).type();
      // Every target with a reason is refused under both Keep and Replace.
      if (*target.reason != '\0') {
        const std::string message =
            errorOf([&] { static_cast<void>(store::exportRulesToml(db, file, existing)); });
        EXPECT_NE(message.find("'" + file.string() + "': " + target.reason), std::string::npos)
            << target.what << ": " << message;
        EXPECT_EQ(fs::symlink_status(file).type(), type) << target.what;
      } else if (existing == store::ExistingFile::Keep) {
        // Under Keep, an existing regular file makes export return false and leaves the file as it
        // was.
        EXPECT_FALSE(store::exportRulesToml(db, file, existing));
        EXPECT_EQ(readFile(file), "edited by hand");
      } else {
        EXPECT_TRUE(store::exportRulesToml(db, file, existing));
        EXPECT_NE(readFile(file).find("Content = 'f'"), std::string::npos);
      }
      // linked.toml exists only in the case of a link to a regular file, giving a.mdb, the target
      // and that file; otherwise there are two names.
      EXPECT_EQ(namesIn(m_folder.path()).size(), fs::exists(m_folder / "linked.toml") ? 3u : 2u)
          << target.what << ": a temporary file was left";
      // remove_all is used because the target may be a folder.
      fs::remove_all(file);
      fs::remove(m_folder / "linked.toml");
    }
  }
}

struct RefusedImport {
  const char* what;
  const char* toml;
  std::vector<const char*> words;  // the message holds each
};

TEST_F(RulesToml, ImportRefusesBadTextAndChangesNothing) {
  // Each case lists words its message must hold, such as the line, the row and the field, or the
  // reason.
  const std::vector<RefusedImport> cases = {
      {"not TOML", "[[GlobalDefs]]\nID = 'a'\nContent = \n", {"line 3"}},
      {"an unknown table",
       "[[GlobalDefs]]\nID = 'a'\n\n[[Rules]]\nx = 1\n",
       {"line 4", "no table Rules"}},
      {"a table that is no list", "[Groups]\nGroupID = 'a'\n", {"Groups must be a list"}},
      {"a true or false",
       "[[Constraints]]\nType = 1\n\n[[Constraints]]\nCaseSensitive = true\n",
       {"line 5", "Constraints row 2, field \"CaseSensitive\"", "write 1 or 0"}},
      {"a date", "[[FileTypes]]\nIdentifier = 1979-05-27\n", {"FileTypes row 1, field"}},
      {"a list", "[[Groups]]\nHeader = ['a']\n", {"Groups row 1, field \"Header\" is a list"}},
      {"an unknown field after good rows",
       "[[GlobalDefs]]\nID = 'Footer'\nContent = 'new'\n\n[[Constraints]]\nType = 1\n"
       "\n[[Constraints]]\nTyp = 2\n",
       {"has no field \"Typ\""}},
      {"one field named twice", "[[Groups]]\nGroupID = 'a'\ngroupid = 'b'\n", {"Groups", "twice"}},
  };
  const fs::path db = database("keep.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'old');");
  const std::vector<std::string> before = everyValue(db);
  for (const RefusedImport& c : cases) {
    writeFile(m_folder / "bad.toml", c.toml);
    // Each bad text is refused both for the existing database and for a database that does not
    // exist yet.
    for (const fs::path& target : {db, m_folder / "new.mdb"}) {
      const std::string message =
          errorOf([&] { store::importRulesToml(m_folder / "bad.toml", target); });
      EXPECT_NE(message.find("bad.toml"), std::string::npos) << c.what << ": " << message;
      for (const char* word : c.words) {
        EXPECT_NE(message.find(word), std::string::npos) << c.what << ": " << message;
      }
    }
    // The database's rows stay unchanged even when good rows come before the bad one in the text.
    EXPECT_EQ(everyValue(db), before) << c.what;
    // No new database, and no half-built one under another name.
    EXPECT_EQ(namesIn(m_folder.path()), (std::vector<std::string>{"bad.toml", "keep.mdb"}))
        << c.what;
    // Loading the same text directly must fail as well.
    EXPECT_NE(errorOf([&] { static_cast<void>(store::loadRulesToml(m_folder / "bad.toml")); }), "")
        << c.what;
  }
}

TEST_F(RulesToml, ImportIntoADatabaseAnotherProgramHoldsChangesNothing) {
  const fs::path db = database("held.mdb", "INSERT INTO GlobalDefs VALUES ('Footer', 'old');");
  writeFile(m_folder / "new.toml", "[[GlobalDefs]]\nID = 'Footer'\nContent = 'new'\n");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  // The holder's exclusive transaction locks the file, so the import cannot write to it.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string message = errorOf([&] { store::importRulesToml(m_folder / "new.toml", db); });
  // Once the lock is released, the same import succeeds, which shows the earlier failure came only
  // from the lock.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  EXPECT_EQ(sql(db, "SELECT Content FROM GlobalDefs"), std::vector<std::string>{"old"});
  store::importRulesToml(m_folder / "new.toml", db);
  EXPECT_EQ(sql(db, "SELECT Content FROM GlobalDefs"), std::vector<std::string>{"new"});
}

// Rules text names the file, the line and the field of what it refuses, and calls the file a
// rules file; a misspelt field costs nothing however many rows follow it.
TEST_F(RulesToml, LoadingRefusesAnUnknownFieldWhereItIsWritten) {
  const struct {
    const char* what;
    std::string toml;
    std::vector<std::string> words;
  } cases[] = {
      {"a misspelt field",
       "[[Constraints]]\nFileType = 'GEN'\nTyep = 1\n",
       {"line 3: Constraints row 1 has no field \"Tyep\"", "FileType, Type, Search String"}},
      {"a new field name in every row",
       [] {
         std::string text = "[[Constraints]]\nType = 1\n";
         for (int i = 0; i < 3000; ++i) {
           text += "\n[[Constraints]]\nField" + std::to_string(i) + " = 1\n";
         }
         return text;
       }(),
       {"line 5: Constraints row 2 has no field \"Field0\""}},
      {"one field twice in other letter case",
       "[[Groups]]\nGroupID = 'a'\n\n[[Groups]]\nGroupID = 'b'\ngroupid = 'c'\n",
       {"line 6: Groups row 2, field \"GroupID\" is given twice"}},
      {"a site option's value",
       "[[GlobalDefs]]\nID = 'PageNames'\nContent = 'long'\n",
       {"line 3: ", "PageNames", "'long'"}},
  };
  for (const auto& c : cases) {
    writeFile(m_folder / "r.toml", c.toml);
    const std::string message =
        errorOf([&] { static_cast<void>(store::loadRulesToml(m_folder / "r.toml")); });
    // rfind from position 0 tests that the message starts with this prefix.
    EXPECT_EQ(message.rfind("cannot read rules file '" + (m_folder / "r.toml").string() + "': ", 0),
              0u)
        << c.what << ": " << message;
    // Loading from text must never call the file a rules database.
    EXPECT_EQ(message.find("rules database"), std::string::npos) << c.what << ": " << message;
    for (const std::string& word : c.words) {
      EXPECT_NE(message.find(word), std::string::npos) << c.what << ": " << message;
    }
  }
}

TEST_F(RulesToml, ReadsOnlyARegularFileOfBoundedSize) {
  const fs::path fifo = m_folder / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points at a device whose reads never end.
  fs::create_symlink("/dev/zero", m_folder / "zero.toml");
  fs::create_directory(m_folder / "folder.toml");
  // 17u << 20 is 17,825,792 bytes of filler, which exceeds the 16 MB the message names.
  writeFile(m_folder / "big.toml", "# " + std::string(17u << 20, 'x') + "\n");
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.toml", "it is not a regular file"},
      {"zero.toml", "it is not a regular file"},
      {"folder.toml", "it is a folder"},
      {"big.toml", "it is larger than 16 MB"},
      {"none.toml", "no such file"},
  };
  for (const auto& [name, reason] : cases) {
    const fs::path file = m_folder / name;
    const std::string message = errorOf([&] { static_cast<void>(store::loadRulesToml(file)); });
    EXPECT_EQ(
        message,
        "cannot read rules file " + ("'" + file.string() + "'") + ": " + reason +
            (std::string_view(reason) == "it is larger than 16 MB" ? ", more than rules text takes"
                                                                   : ""));
    // Importing from the same file fails with the same reason and creates no database.
    const std::string imported =
        errorOf([&] { store::importRulesToml(file, m_folder / "new.mdb"); });
    EXPECT_NE(imported.find(reason), std::string::npos) << imported;
  }
  EXPECT_FALSE(fs::exists(m_folder / "new.mdb"));
}

TEST_F(RulesToml, LoadingWarnsOfASettingGivenTwice) {
  // 'Footer' and 'footer' differ only in letter case and count as the same setting.
  writeFile(m_folder / "r.toml",
            "[[GlobalDefs]]\nID = 'Footer'\nContent = 'a'\n\n"
            "[[GlobalDefs]]\nID = 'footer'\nContent = 'b'\n");
  const loomwick::engine::Rules rules = store::loadRulesToml(m_folder / "r.toml");
  // The first row wins, and the warning names the file, the table and the row count.
  EXPECT_EQ(rules.settings.footer, "a");
  EXPECT_EQ(rules.warnings,
            std::vector<std::string>{"rules file '" + (m_folder / "r.toml").string() +
                                     "': GlobalDefs has 2 rows for \"Footer\"; the first is used "
                                     "and the others are ignored"});
}

TEST_F(RulesToml, LoadingStraightFromTextWritesNothingAndNamesAMissingFile) {
  // Type and CaseSensitive are given as the texts '2' and '1'.
  writeFile(m_folder / "r.toml",
            "[[GlobalDefs]]\nID = 'IndexPageName'\nContent = 'start.htm'\n\n"
            "[[Constraints]]\nFileType = 'GEN'\nType = '2'\n'Search String' = '['\n"
            "'Replace String' = ']'\nCaseSensitive = '1'\n");
  const loomwick::engine::Rules rules = store::loadRulesToml(m_folder / "r.toml");
  EXPECT_EQ(rules.settings.indexPageName, "start.htm");
  ASSERT_EQ(rules.constraints.size(), 1u);
  // Texts are taken as a database column of that kind takes them.
  EXPECT_EQ(rules.constraints[0].type, 2);
  EXPECT_TRUE(rules.constraints[0].caseSensitive);
  // Row numbers count from 1.
  EXPECT_EQ(rules.constraints[0].rowNumber, 1);
  // Loading from text leaves no database or temporary file behind.
  EXPECT_EQ(namesIn(m_folder.path()), std::vector<std::string>{"r.toml"});

  const std::string missing =
      errorOf([&] { static_cast<void>(store::loadRulesToml(m_folder / "none.toml")); });
  EXPECT_NE(missing.find("none.toml"), std::string::npos) << missing;
  EXPECT_NE(missing.find("no such file"), std::string::npos) << missing;
}

}  // namespace
