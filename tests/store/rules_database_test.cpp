/*
 * Exercises the rules-database store against real SQLite files. Each test builds a database,
 * either through a raw Connection as any other tool might or through createRulesDatabase. It then
 * reads the file back with loadRules, readGlobalSettings or readSiteOptions and compares fields.
 * The helpers Connection, makeDatabase, errorOf, fields, schemaWith and columnsOf let a case state
 * its schema, rows or broken file as SQL or bytes, and ScopedEnvironment sets environment
 * variables for the path tests. Tests that write files make their own TemporaryFolder, so no file
 * is shared between cases. Most error cases check only that the message holds the quoted path and
 * a fragment naming the problem, while warnings and the lock message are compared whole.
 */
#include "loomwick/store/rules_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/rules.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_toml.h"
#include "loomwick/store/site_options_store.h"
#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
using loomwick::Error;
using loomwick::engine::Rules;
using loomwick::engine::Settings;
namespace store = loomwick::store;
using loomwick::engine::inQuotes;
using loomwick::testing::readFile;
using loomwick::testing::TemporaryFolder;

// A raw connection, as another tool would have.
class Connection {
 public:
  // Throws std::runtime_error rather than the store's Error, so a setup failure is never mistaken
  // by errorOf for the error under test and instead fails the test outright.
  explicit Connection(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path.string());
    }
  }
  // Copying is deleted because the destructor closes the handle, and two copies would close it
  // twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close(m_db); }

  // Runs one or more statements separated by semicolons. sqlite3_exec allocates the error text, so
  // it is copied and released with sqlite3_free before throwing, with "?" when SQLite gave no
  // text.
  void run(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql);
    }
  }

  // Every cell as text; use quote() in the SQL to see how a value is stored.
  [[nodiscard]] std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    // sqlite3_prepare_v2 compiles only the first statement of sql, so any text after it is
    // ignored; a NULL cell comes back as the four letters NULL and can only be told from that text
    // by using quote().
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + sql);
    }
    std::vector<std::vector<std::string>> result;
    // Stepping ends on SQLITE_DONE or on any other non-row result, and the rows gathered so far
    // are returned.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string>& row = result.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        // sqlite3_column_text returns unsigned char, hence the cast; the text is copied into the
        // row before the next step can invalidate it.
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Opens a short-lived Connection, runs the SQL and closes at once. Calling it twice on one path
// adds to the same file, which tests use to lay down a schema first and then rows or indexes.
void makeDatabase(const fs::path& path, const std::string& sql) { Connection(path).run(sql); }

// The four tables as a user might type them into the sqlite3 shell: other letter case, no
// declared keys, an extra column and an unrelated table.
constexpr const char* kAnyToolSchema = R"sql(
  CREATE TABLE globaldefs (id TEXT, CONTENT TEXT, Remark TEXT);
  CREATE TABLE Filetypes (identifier TEXT, description TEXT, "title line" INTEGER,
                          "END OF LINE" TEXT, beginsection TEXT, endsection TEXT, groupid TEXT,
                          Notes TEXT);
  CREATE TABLE GROUPS (groupId TEXT, header TEXT, footer TEXT);
  CREATE TABLE constraints (filetype TEXT, type INTEGER, "search string" TEXT,
                            "replace string" TEXT, rfirst TEXT, rlast TEXT, casesensitive INTEGER);
  CREATE TABLE Unrelated (x);
)sql";

// Runs `call` and gives the message of the loomwick::Error it throws.
std::string errorOf(const std::function<void()>& call) {
  // Any exception other than the store's Error passes through and fails the test by itself. Only a
  // call that returns normally is reported here, as a non-fatal failure with an empty message.
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no loomwick::Error was thrown";
  return {};
}

// Ties the four Settings fields by reference, in the order endOfLine, header, footer,
// indexPageName. Two Settings, or a Settings and a tuple of strings, then compare field by field
// in one EXPECT_EQ.
auto fields(const Settings& s) {
  return std::tie(s.endOfLine, s.header, s.footer, s.indexPageName);
}

// The covering index would yield DOC, LOG, TXT. The expectation of TXT, DOC, LOG shows rows are
// read in insertion order, and NULL texts such as LOG's come back as empty strings.
TEST(LoadRules, ReadsPlainTablesInAnyLetterCaseInInsertionOrder) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  // The schema and the rows go in through two separate connections, so the store opens a file that
  // another tool has already closed.
  makeDatabase(db, kAnyToolSchema);
  // A wide extra column and a covering index tempt SQLite to read in index (alphabetical) order.
  makeDatabase(db, R"sql(
    CREATE INDEX byIdentifier ON Filetypes (identifier, "title line", beginsection, endsection,
                                            groupid);
    INSERT INTO globaldefs (id, CONTENT) VALUES ('IndexPageName', 'start.htm'), ('Footer', '</BODY>'),
                                  ('Header', '<BODY>'), ('EndofLine', '<BR>');
    INSERT INTO Filetypes VALUES ('TXT', 'notes', 1, '-', '<DIV>', '</DIV>', 'Notes', zeroblob(9000)),
                                 ('DOC', 'manuals', 0, '-', '', '', 'Manuals', zeroblob(9000)),
                                 ('LOG', NULL, 3, NULL, NULL, NULL, 'Logs', zeroblob(9000));
    INSERT INTO GROUPS VALUES ('Notes', '<H2>Notes</H2>', ''), ('Logs', '<H2>Logs</H2>', '<HR>');
    INSERT INTO constraints VALUES ('GEN', 1, ' & ', ' &amp; ', ' ', ' ', 0),
                                   ('TXT', 3, '*', '*', '<B>', '</B>', 1),
                                   ('LOG', 2, '##', '(EOL)', ' ', ' ', 0);
  )sql");

  const Rules rules = store::loadRules(db);

  // GlobalDefs rows are matched by ID rather than by position. The rows inserted as IndexPageName,
  // Footer, Header, EndofLine still land in their own fields, and EndofLine matches despite its
  // letter case.
  EXPECT_EQ(fields(rules.settings), std::make_tuple("<BR>", "<BODY>", "</BODY>", "start.htm"));
  std::vector<std::tuple<std::string, std::int64_t, std::string, std::string, std::string>> types;
  for (const auto& t : rules.fileTypes) {
    types.emplace_back(t.identifier, t.titleLine, t.beginSection, t.endSection, t.groupId);
  }
  // DOC's stored empty texts and LOG's NULLs both read as "", so callers cannot tell the two
  // apart.
  EXPECT_EQ(types,
            (decltype(types){{"TXT", 1, "<DIV>", "</DIV>", "Notes"},
                             {"DOC", 0, "", "", "Manuals"},
                             {"LOG", 3, "", "", "Logs"}}));
  std::vector<std::tuple<std::string, std::string, std::string>> groups;
  for (const auto& g : rules.groups) {
    groups.emplace_back(g.groupId, g.header, g.footer);
  }
  EXPECT_EQ(groups,
            (decltype(groups){{"Notes", "<H2>Notes</H2>", ""}, {"Logs", "<H2>Logs</H2>", "<HR>"}}));
  using ConstraintFields = std::tuple<std::optional<std::string>,
                                      std::optional<std::int64_t>,
                                      std::string,
                                      std::string,
                                      std::string,
                                      std::string,
                                      bool,
                                      std::int64_t>;
  // fileType and type are optional because a NULL in either column reads as nullopt rather than as
  // empty or zero. rowNumber is the 1-based position of the row in read order.
  std::vector<ConstraintFields> constraints;
  for (const auto& c : rules.constraints) {
    constraints.emplace_back(c.fileType,
                             c.type,
                             c.searchString,
                             c.replaceString,
                             c.rFirst,
                             c.rLast,
                             c.caseSensitive,
                             c.rowNumber);
  }
  // Texts arrive as stored: trimming type 1 texts is the conversion's business.
  EXPECT_EQ(constraints,
            (std::vector<ConstraintFields>{{"GEN", 1, " & ", " &amp; ", " ", " ", false, 1},
                                           {"TXT", 3, "*", "*", "<B>", "</B>", true, 2},
                                           {"LOG", 2, "##", "(EOL)", " ", " ", false, 3}}));
}

// How a value stored by any tool reads. The table has no declared types, so every value stays
// exactly as written (no column affinity converts it first).
struct ValueCase {
  // Shown by SCOPED_TRACE so a failing assertion names the case.
  const char* label;
  const char* stored;  // an SQL literal
  // What Constraints.FileType reads as: nullopt only for NULL, otherwise the value's text, with
  // numbers in decimal and a blob as its bytes.
  std::optional<std::string> asFileType;
  // What every plain text column reads as: the same text as asFileType, except that NULL gives an
  // empty string.
  std::string asText;
  // What Constraints.Type reads as: a whole number from an integer, from text with surrounding
  // spaces, or from a whole real such as 2.0; otherwise nullopt, including text beyond int64
  // range.
  std::optional<std::int64_t> asType;
  // What "Title Line" reads as: the same number as asType, but 0 wherever asType has no value.
  std::int64_t asTitleLine;
  // What CaseSensitive reads as: false for NULL, 0, '0', a word, empty text and a blob; true for
  // any other number, including 0.5, -1 and a numeric text too large for int64.
  bool asFlag;
};

const ValueCase kValueCases[] = {
    {"null", "NULL", std::nullopt, "", std::nullopt, 0, false},
    {"integer", "3", "3", "3", 3, 3, true},
    {"zero", "0", "0", "0", 0, 0, false},
    {"negative", "-1", "-1", "-1", -1, -1, true},
    {"beyond_16_bits", "40000", "40000", "40000", 40000, 40000, true},
    {"largest_int64",
     "9223372036854775807",
     "9223372036854775807",
     "9223372036854775807",
     INT64_MAX,
     INT64_MAX,
     true},
    {"integer_as_text", "'4'", "4", "4", 4, 4, true},
    {"integer_as_text_with_spaces", "' 2 '", " 2 ", " 2 ", 2, 2, true},
    {"zero_as_text", "'0'", "0", "0", 0, 0, false},
    {"whole_real", "2.0", "2.0", "2.0", 2, 2, true},
    {"fraction", "0.5", "0.5", "0.5", std::nullopt, 0, true},
    {"word", "'two'", "two", "two", std::nullopt, 0, false},
    {"empty_text", "''", "", "", std::nullopt, 0, false},
    {"text_too_big_for_int64",
     "'99999999999999999999'",
     "99999999999999999999",
     "99999999999999999999",
     std::nullopt,
     0,
     true},
    {"text_with_apostrophe", "'it''s'", "it's", "it's", std::nullopt, 0, false},
    {"blob", "X'41'", "A", "A", std::nullopt, 0, false},
};

// Uses the store's own column names but declares no types. SQLite then keeps each literal's
// storage class, so '4' stays text and X'41' stays a blob when loadRules reads it.
TEST(LoadRules, ConvertsEveryKindOfStoredValue) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, R"sql(
    CREATE TABLE GlobalDefs (ID, Content);
    CREATE TABLE FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection,
                            EndSection, GroupID);
    CREATE TABLE Groups (GroupID, Header, Footer);
    CREATE TABLE Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast,
                              CaseSensitive);
  )sql");
  Connection connection(db);
  // One transaction turns the 64 inserts, four for each of the 16 cases, into a single commit
  // instead of one per statement.
  connection.run("BEGIN");
  for (const ValueCase& c : kValueCases) {
    const std::string v = c.stored;
    // Every GlobalDefs row names Header, so the check below can show that the first row, the NULL
    // case, wins and reads as empty.
    connection.run("INSERT INTO GlobalDefs VALUES ('Header', " + v + ");");
    // The value fills Identifier, Title Line, BeginSection, EndSection and GroupID. Description
    // and End of Line hold fixed text that this test does not check.
    connection.run("INSERT INTO FileTypes VALUES (" + v + ", 'd', " + v + ", 'e', " + v + ", " + v +
                   ", " + v + ");");
    connection.run("INSERT INTO Groups VALUES (" + v + ", " + v + ", " + v + ");");
    connection.run("INSERT INTO Constraints VALUES (" + v + ", " + v + ", " + v + ", " + v + ", " +
                   v + ", " + v + ", " + v + ");");
  }
  connection.run("COMMIT");

  const Rules rules = store::loadRules(db);

  // Checked before the loop indexes rules.constraints by i, so a short result stops the test
  // instead of reading past the end.
  ASSERT_EQ(rules.constraints.size(), std::size(kValueCases));
  EXPECT_EQ(rules.settings.header, kValueCases[0].asText) << "the first Header row wins";
  for (std::size_t i = 0; i < std::size(kValueCases); ++i) {
    const ValueCase& c = kValueCases[i];
    SCOPED_TRACE(c.label);
    const auto& type = rules.fileTypes[i];
    EXPECT_EQ(std::tie(type.identifier, type.beginSection, type.endSection, type.groupId),
              std::tie(c.asText, c.asText, c.asText, c.asText));
    EXPECT_EQ(type.titleLine, c.asTitleLine);
    const auto& group = rules.groups[i];
    EXPECT_EQ(std::tie(group.groupId, group.header, group.footer),
              std::tie(c.asText, c.asText, c.asText));
    const auto& constraint = rules.constraints[i];
    EXPECT_EQ(constraint.fileType, c.asFileType);
    EXPECT_EQ(constraint.type, c.asType);
    // Kept for messages: what a Type holds that is no whole number.
    EXPECT_EQ(constraint.typeText,
              c.asType || loomwick::engine::trimSpaces(c.asText).empty() ? "" : c.asText);
    EXPECT_EQ(
        std::tie(
            constraint.searchString, constraint.replaceString, constraint.rFirst, constraint.rLast),
        std::tie(c.asText, c.asText, c.asText, c.asText));
    EXPECT_EQ(constraint.caseSensitive, c.asFlag);
    // rowNumber follows the insertion order, counting from 1.
    EXPECT_EQ(constraint.rowNumber, static_cast<std::int64_t>(i + 1));
  }
}

// The index would hand over HEADER before header. The expected "first" therefore shows that rows
// are taken in insertion order and that IDs match regardless of letter case. A NULL Content reads
// as empty, and an ID with a trailing blank or an extra character matches nothing.
TEST(GlobalSettings, FirstRowOfEachIdInAnyLetterCaseMissingReadsEmpty) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, kAnyToolSchema);
  // The covering index would hand the duplicates over in the order of their IDs (HEADER first).
  makeDatabase(db, R"sql(
    CREATE INDEX byId ON globaldefs (id, CONTENT);
    INSERT INTO globaldefs VALUES ('header', 'first', zeroblob(9000)),
                                  ('HEADER', 'second', zeroblob(9000)),
                                  ('endofline', NULL, zeroblob(9000)),
                                  ('Footer ', 'not the footer: the ID has a blank', NULL),
                                  ('Footer2', 'nor this', NULL);
  )sql");

  const Settings expected{"", "first", "", ""};
  // Both readers are checked, so readGlobalSettings and loadRules must agree on the same file.
  EXPECT_EQ(fields(store::readGlobalSettings(db)), fields(expected));
  EXPECT_EQ(fields(store::loadRules(db).settings), fields(expected));
}

// GlobalDefs and Groups have no rowid and FileTypes is a view over another table. Saving and
// loading are expected to work without relying on rowid.
TEST(StoreOperations, WorkOnTablesWithoutRowids) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, R"sql(
    CREATE TABLE GlobalDefs (ID TEXT PRIMARY KEY, Content TEXT) WITHOUT ROWID;
    CREATE TABLE Types (Identifier, Description, "Title Line", "End of Line", BeginSection,
                        EndSection, GroupID);
    CREATE VIEW FileTypes AS SELECT * FROM Types;
    CREATE TABLE Groups (GroupID TEXT PRIMARY KEY, Header, Footer) WITHOUT ROWID;
    CREATE TABLE Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast,
                              CaseSensitive);
    INSERT INTO GlobalDefs VALUES ('Header', 'old');
    INSERT INTO Types VALUES ('TXT', '', 2, '', '', '', 'A');
    INSERT INTO Groups VALUES ('A', '<H2>', '');
  )sql");

  // Header is saved with its spaces trimmed, so " new " reads back as "new". GlobalDefs.ID is a
  // primary key here, so the existing Header row must be updated rather than a second one
  // inserted.
  store::saveGlobalSettings(db, {"<P>", " new ", "", "index.html"});

  const Rules rules = store::loadRules(db);
  EXPECT_EQ(fields(rules.settings), std::make_tuple("<P>", "new", "", "index.html"));
  ASSERT_EQ(rules.fileTypes.size(), 1U);
  EXPECT_EQ(rules.fileTypes[0].titleLine, 2);
  ASSERT_EQ(rules.groups.size(), 1U);
  EXPECT_EQ(rules.groups[0].header, "<H2>");
}

TEST(Rules, FindsTheFirstRowIgnoringLetterCaseAndTakesKeysAsData) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, R"sql(
    INSERT INTO Filetypes (identifier, "title line", groupid) VALUES ('txt', 1, 'a'), ('TXT', 2, 'b'),
                                                               ('O''BRIEN', 3, 'c'), ('', 4, 'd');
    INSERT INTO GROUPS (groupId, header) VALUES ('Notes', 'first'), ('NOTES', 'second'),
                                                ('it''s', 'apostrophe'), ('x'' OR ''1''=''1', 'sql');
  )sql");
  const Rules rules = store::loadRules(db);

  // -1 stands for no row found, so a missing row and a found one compare in the same EXPECT_EQ.
  const std::pair<const char*, std::int64_t> typeCases[] = {
      {"TXT", 1}, {"txt", 1}, {"Txt", 1}, {"o'brien", 3}, {"", 4}, {"TXT ", -1}, {"DOC", -1}};
  for (const auto& [key, titleLine] : typeCases) {
    const auto* row = rules.findFileType(key);
    EXPECT_EQ(row != nullptr ? row->titleLine : -1, titleLine) << "key: '" << key << "'";
  }
  const std::pair<const char*, const char*> groupCases[] = {{"notes", "first"},
                                                            {"It'S", "apostrophe"},
                                                            {"x' OR '1'='1", "sql"},
                                                            {"x", "none"},
                                                            {"Note", "none"}};
  // "none" plays the same part for groups, since no group in the table has that header.
  for (const auto& [key, header] : groupCases) {
    const auto* row = rules.findGroup(key);
    EXPECT_EQ(row != nullptr ? row->header : "none", header) << "key: '" << key << "'";
  }
}

// A bad rules database: each case makes the file and names a piece of the expected message.
struct BadDatabaseCase {
  // Becomes the suffix of the test name through the INSTANTIATE name generator, so it may hold
  // only letters, digits and underscores.
  const char* label;
  // Creates the bad file at the given path, or leaves nothing there for the missing case.
  std::function<void(const fs::path&)> make;
  // A fragment that must appear somewhere in the error message.
  const char* problem;
};

// The statements are joined with no separator, each ending in its own semicolon, so any
// replacement given to schemaWith must end in one too.
const std::string kCanonicalTables[] = {
    "CREATE TABLE GlobalDefs (ID, Content);",
    R"(CREATE TABLE FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection,
                               EndSection, GroupID);)",
    "CREATE TABLE Groups (GroupID, Header, Footer);",
    R"(CREATE TABLE Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast,
                                 CaseSensitive);)",
};

// The canonical schema with one table's statement replaced.
std::function<void(const fs::path&)> schemaWith(std::size_t table, std::string statement) {
  // Captures by value because the returned function runs long after schemaWith returns. Example:
  // table 2 swaps the Groups statement and keeps the other three.
  return [table, statement](const fs::path& path) {
    std::string sql;
    for (std::size_t i = 0; i < std::size(kCanonicalTables); ++i) {
      sql += i == table ? statement : kCanonicalTables[i];
    }
    makeDatabase(path, sql);
  };
}

// Binary mode writes the bytes unchanged, embedded zeros included; an empty string leaves a file
// of 0 bytes.
void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The messages separate a missing path, a folder, an empty file, content that is not SQLite,
// another database format's header, a missing table and a missing field.
const BadDatabaseCase kBadDatabaseCases[] = {
    {"missing", [](const fs::path&) {}, "the file does not exist (create one with: loomwick-cli"},
    {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder, not a file"},
    {"empty", [](const fs::path& p) { writeBytes(p, ""); }, "is an empty file (0 bytes)"},
    {"random_bytes",
     [](const fs::path& p) {
       // The bytes are computed rather than random, so every run writes the same file and a
       // failure can be repeated.
       std::string bytes(4096, '\0');
       for (std::size_t i = 0; i < bytes.size(); ++i) {
         bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
       }
       writeBytes(p, bytes);
     },
     "is not an SQLite database"},
    {"short_text",
     [](const fs::path& p) { writeBytes(p, "hello\n"); },
     "is not an SQLite database"},
    {"access_file",
     [](const fs::path& p) {
       // The length argument 20 keeps the embedded zero bytes that the plain C-string constructor
       // would stop at. 20 plus 2028 filler bytes makes a 2048-byte file.
       writeBytes(p,
                  std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20) + std::string(2028, 'x'));
     },
     "is a Microsoft Access file, not an SQLite database"},
    {"no_groups_table",
     schemaWith(2, "CREATE TABLE Groupz (GroupID, Header, Footer);"),
     "has no table Groups"},
    {"no_tables_at_all",
     [](const fs::path& p) { makeDatabase(p, "CREATE TABLE t (x); DROP TABLE t;"); },
     "has no table GlobalDefs"},
    {"no_title_line_field",
     schemaWith(1,
                "CREATE TABLE FileTypes (Identifier, Description, TitleLine, \"End of Line\", "
                "BeginSection, EndSection, GroupID);"),
     ": table FileTypes has no field \"Title Line\""},
    {"no_case_sensitive_field",
     schemaWith(3,
                "CREATE TABLE Constraints (FileType, Type, \"Search String\", \"Replace String\", "
                "RFirst, RLast);"),
     ": table Constraints has no field \"CaseSensitive\""},
    {"unused_field_missing_too",
     schemaWith(1,
                "CREATE TABLE FileTypes (Identifier, \"Title Line\", \"End of Line\", "
                "BeginSection, EndSection, GroupID);"),
     ": table FileTypes has no field \"Description\""},
};

// Runs NamesTheFileAndTheProblem once for each entry of kBadDatabaseCases.
class BadRulesDatabase : public ::testing::TestWithParam<BadDatabaseCase> {};

TEST_P(BadRulesDatabase, NamesTheFileAndTheProblem) {
  const TemporaryFolder folder;
  const fs::path db = folder / "loomwick.mdb";
  GetParam().make(db);
  // (void) marks the returned Rules as deliberately unused, since only the thrown message matters.
  const std::string message = errorOf([&] { (void)store::loadRules(db); });
  // Every message must quote the path as inQuotes does and also carry the case's fragment.
  EXPECT_NE(message.find(inQuotes(db)), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().problem), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Store, BadRulesDatabase, ::testing::ValuesIn(kBadDatabaseCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Every store call on a missing path must fail with "does not exist" and leave the folder empty,
// so no database or journal file is created as a side effect.
TEST(StoreOperations, NeverCreateAMissingDatabase) {
  const TemporaryFolder folder;
  const fs::path db = folder / "loomwick.mdb";
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"loadRules", [&] { (void)store::loadRules(db); }},
      {"readGlobalSettings", [&] { (void)store::readGlobalSettings(db); }},
      {"saveGlobalSettings", [&] { store::saveGlobalSettings(db, {}); }},
      {"addConstraint", [&] { store::addConstraint(db, {}); }},
      {"readSiteOptions", [&] { (void)store::readSiteOptions(db); }},
      {"saveSiteOptions",
       [&] {
         store::saveSiteOptions(db, {{"Layout", "keep"}});
       }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    EXPECT_NE(errorOf(call).find("does not exist"), std::string::npos);
    // Checked after each call, so SCOPED_TRACE names the first operation that leaves a file
    // behind.
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

TEST(StoreOperations, ReportADatabaseLockedByAnotherWriter) {
  const TemporaryFolder folder;
  const fs::path db = folder / "loomwick.mdb";
  store::createRulesDatabase(db);
  Connection other(db);
  // BEGIN EXCLUSIVE keeps the lock until ROLLBACK. In SQLite's rollback-journal mode this blocks
  // readers as well, so even loadRules and readSiteOptions meet a busy database.
  other.run("BEGIN EXCLUSIVE");
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"loadRules", [&] { (void)store::loadRules(db); }},
      {"addConstraint", [&] { store::addConstraint(db, {}); }},
      {"readSiteOptions", [&] { (void)store::readSiteOptions(db); }},
      {"saveSiteOptions",
       [&] {
         store::saveSiteOptions(db, {{"Layout", "keep"}});
       }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    // The whole message is compared, so every listed operation must report the lock in exactly the
    // same words.
    EXPECT_EQ(errorOf(call), "rules database " + inQuotes(db) + " is locked by another program");
  }
  // Once the lock is released the same path loads, which shows the errors came from the lock
  // alone.
  other.run("ROLLBACK");
  EXPECT_NO_THROW((void)store::loadRules(db));
}

TEST(StoreOperations, RollBackAChangeLeftHalfDoneByAStoppedWriter) {
  const TemporaryFolder folder;
  const fs::path db = folder / "loomwick.mdb";
  store::createRulesDatabase(db);
  // A saved Layout option gives the options copy a value to check after the rollback.
  store::saveSiteOptions(db, {{"Layout", "keep"}});
  // Two copies are made because the first store call to open a copy rolls back its journal; one
  // copy goes to loadRules and one to readSiteOptions.
  const std::vector<fs::path> stopped = {folder / "for-rules.mdb", folder / "for-options.mdb"};
  {
    // Copying the files in the middle of a large change leaves what a killed writer leaves: a
    // partly written database and its hot journal.
    Connection writer(db);
    // cache_size = 1 forces SQLite to spill changed pages into the database file before commit.
    // The copy then holds partly written pages, and the journal holds their originals. The 500
    // rows of 1000-byte blobs make the change span many pages.
    writer.run(
        "PRAGMA cache_size = 1; BEGIN; UPDATE GlobalDefs SET Content = 'half-done';"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO Groups SELECT i, zeroblob(1000), '' FROM n;");
    // Copying while the transaction is still open captures the database and its hot journal as
    // they stand mid-change; leaving the block closes the writer, which rolls back the original.
    for (const fs::path& copy : stopped) {
      fs::copy_file(db, copy);
      fs::copy_file(fs::path(db) += "-journal", fs::path(copy) += "-journal");
    }
  }
  // A read-only connection cannot roll back a hot journal, so SQLite reports
  // SQLITE_READONLY_ROLLBACK. The assertion proves the copy really is in that state before the
  // store is tried.
  sqlite3* reader = nullptr;
  sqlite3_open_v2(stopped[0].c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(reader, "SELECT count(*) FROM Groups", nullptr, nullptr, nullptr);
  const int readOnlyResult = sqlite3_extended_errcode(reader);
  sqlite3_close(reader);
  ASSERT_EQ(readOnlyResult, SQLITE_READONLY_ROLLBACK) << "the copy must hold a hot journal";

  const Rules rules = store::loadRules(stopped[0]);
  const std::vector<store::SiteOptionValue> options = store::readSiteOptions(stopped[1]);

  // "<HTML><BODY>" is the default from createRulesDatabase and the Groups table is empty again, so
  // neither the Header update nor the inserts survived.
  EXPECT_EQ(rules.settings.header, "<HTML><BODY>");
  EXPECT_TRUE(rules.groups.empty());
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].value, "keep");
  // The journals are gone, so the rollback was written back to the copies rather than only applied
  // in memory.
  for (const fs::path& copy : stopped) EXPECT_FALSE(fs::exists(fs::path(copy) += "-journal"));
}

// Maps each table to its columns in declaration order (by cid). type = 'table' leaves out views
// and indexes.
std::map<std::string, std::vector<std::string>> columnsOf(const fs::path& db) {
  const Connection connection(db);
  std::map<std::string, std::vector<std::string>> tables;
  for (const auto& row : connection.rows(
           "SELECT m.name, p.name FROM sqlite_schema AS m, pragma_table_info(m.name) AS p "
           "WHERE m.type = 'table' ORDER BY m.name, p.cid")) {
    tables[row[0]].push_back(row[1]);
  }
  return tables;
}

TEST(CreateRulesDatabase, MakesTheFourTablesAndDefaultSettingsOnly) {
  const TemporaryFolder folder;
  const fs::path db = folder / "loomwick.mdb";
  store::createRulesDatabase(db);

  // The defaults come back through loadRules, and all three row tables start empty.
  const Rules rules = store::loadRules(db);
  EXPECT_EQ(fields(rules.settings),
            std::make_tuple("<P>", "<HTML><BODY>", "</BODY></HTML>", "index.html"));
  EXPECT_TRUE(rules.fileTypes.empty() && rules.groups.empty() && rules.constraints.empty());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Constraints",
       {"FileType", "Type", "Search String", "Replace String", "RFirst", "RLast", "CaseSensitive"}},
      {"FileTypes",
       {"Identifier",
        "Description",
        "Title Line",
        "End of Line",
        "BeginSection",
        "EndSection",
        "GroupID"}},
      {"GlobalDefs", {"ID", "Content"}},
      {"Groups", {"GroupID", "Header", "Footer"}},
  };
  EXPECT_EQ(columnsOf(db), expected);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"loomwick.mdb"}) << "no temporary file is left behind";
}

// A regular file, a folder and a dangling symlink all count as already present. The symlink's
// target must not be created through it.
TEST(CreateRulesDatabase, RefusesAnythingAlreadyThere) {
  const TemporaryFolder folder;
  const fs::path file = folder / "file.mdb";
  writeBytes(file, "keep me");
  const fs::path subfolder = folder / "sub.mdb";
  fs::create_directory(subfolder);
  const fs::path link = folder / "link.mdb";
  fs::create_symlink(folder / "nowhere.mdb", link);

  for (const fs::path& path : {file, subfolder, link}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(errorOf([&] { store::createRulesDatabase(path); }),
              "cannot create rules database " + inQuotes(path) +
                  ": it already exists (a new rules database never replaces a file)");
  }
  EXPECT_EQ(readFile(file), "keep me");
  EXPECT_FALSE(fs::exists(folder / "nowhere.mdb"));
  // Three entries remain, the file, the folder and the link, so the refused calls added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);

  // A missing parent folder gives its own message, which names the path followed by the folder.
  const fs::path inMissingFolder = folder / "missing" / "loomwick.mdb";
  EXPECT_NE(errorOf([&] {
              store::createRulesDatabase(inMissingFolder);
            }).find(inQuotes(inMissingFolder) + ": the folder "),
            std::string::npos);
}

// Only spaces are trimmed, so tabs, CR and LF at the ends survive. Example: " \t<HTML>\r\n<BODY>\n
// " becomes "\t<HTML>\r\n<BODY>\n". The first Header row, 'HEADER', is updated and its duplicate
// left alone. The footer row with NULL Content is updated in place, stored IDs keep their letter
// case, and the missing IndexPageName is appended.
TEST(SaveGlobalSettings, TrimsSpacesOnlyAndUpdatesTheFirstRowOfEachId) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, R"sql(
    INSERT INTO globaldefs (id, CONTENT) VALUES ('HEADER', 'old header'), ('Header', 'duplicate stays'),
                                  ('endofline', 'old eol'), ('footer', NULL);
  )sql");

  store::saveGlobalSettings(db,
                            {"  <P>  ", " \t<HTML>\r\n<BODY>\n  ", "</BODY></HTML>\n", "x's.htm "});

  EXPECT_EQ(Connection(db).rows("SELECT id, CONTENT FROM globaldefs ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"HEADER", "\t<HTML>\r\n<BODY>\n"},
                                                   {"Header", "duplicate stays"},
                                                   {"endofline", "<P>"},
                                                   {"footer", "</BODY></HTML>\n"},
                                                   {"IndexPageName", "x's.htm"}}));
  EXPECT_EQ(fields(store::readGlobalSettings(db)),
            std::make_tuple("<P>", "\t<HTML>\r\n<BODY>\n", "</BODY></HTML>\n", "x's.htm"));
}

// Texts are stored exactly as given, spaces and apostrophe included, while Type and CaseSensitive
// go in as integers. ReplaceFormatting is stored as 3 and IdentifyHeaderLines as 4.
TEST(AddConstraint, StoresEveryFieldAsGiven) {
  const TemporaryFolder folder;
  const fs::path db = folder / "rules.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, "INSERT INTO constraints (filetype) VALUES ('earlier row');");

  store::addConstraint(db,
                       {" it's ",
                        "(EOL)",
                        loomwick::engine::ConstraintKind::ReplaceFormatting,
                        "<I>",
                        "</I>",
                        true,
                        "txt"});
  store::addConstraint(
      db,
      {"a", "b", loomwick::engine::ConstraintKind::IdentifyHeaderLines, " ", " ", false, "GEN"});

  // quote() shows the storage class: numbers must be stored as integers, not as text.
  EXPECT_EQ(Connection(db).rows("SELECT quote(filetype), quote(type), quote(\"search string\"), "
                                "quote(\"replace string\"), quote(rfirst), quote(rlast), "
                                "quote(casesensitive) FROM constraints ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {"'earlier row'", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                {"'txt'", "3", "' it''s '", "'(EOL)'", "'<I>'", "'</I>'", "1"},
                {"'GEN'", "4", "'a'", "'b'", "' '", "' '", "0"}}));
  const Rules rules = store::loadRules(db);
  ASSERT_EQ(rules.constraints.size(), 3U);
  // rowNumber counts the earlier row as well, so the second added constraint is row 3.
  EXPECT_EQ(rules.constraints[2].rowNumber, 3);
}

// The bundled example must stay a valid rules database that shows every kind of rule.
TEST(BundledExample, IsAValidRulesDatabaseUsingEveryKindOfRule) {
  // The example is kept as TOML text; the build imports it into a database of the one schema.
  const TemporaryFolder folder;
  // The checked-in TOML is imported into a fresh database and compared, table by table, with a
  // newly created one.
  const fs::path db = folder / "example.mdb";
  // LOOMWICK_SOURCE_DIR supplies the source folder, so the test reads the example in the tree
  // rather than a copy.
  store::importRulesToml(fs::path(LOOMWICK_SOURCE_DIR) / "examples/rules.toml", db);
  const fs::path fresh = folder / "fresh.mdb";
  store::createRulesDatabase(fresh);
  EXPECT_EQ(columnsOf(db), columnsOf(fresh)) << "the example adds no tables of its own";

  const Rules rules = store::loadRules(db);
  EXPECT_FALSE(rules.settings.header.empty() || rules.settings.footer.empty() ||
               rules.settings.endOfLine.empty() || rules.settings.indexPageName.empty());
  EXPECT_GE(rules.groups.size(), 2U);
  bool titleLine = false;
  for (const auto& type : rules.fileTypes) {
    EXPECT_NE(rules.findGroup(type.groupId), nullptr)
        << type.identifier << " names a missing group";
    titleLine = titleLine || type.titleLine > 0;
  }
  EXPECT_TRUE(titleLine);
  std::set<std::pair<std::int64_t, bool>> kinds;  // type, runs to the end of the line
  bool general = false;
  for (const auto& c : rules.constraints) {
    // ASSERT because both optionals are dereferenced below; an empty one would otherwise be
    // undefined behaviour.
    ASSERT_TRUE(c.fileType && c.type) << "row " << c.rowNumber;
    general = general || *c.fileType == "GEN";
    EXPECT_TRUE(*c.fileType == "GEN" || rules.findFileType(*c.fileType) != nullptr)
        << "row " << c.rowNumber << " names no file type";
    // A replace string of "(EOL)" marks a rule that runs to the end of the line.
    kinds.emplace(*c.type, c.replaceString == "(EOL)");
  }
  EXPECT_TRUE(general);
  // The example must use every Type from 1 to 4, and types 2 and 3 both with and without "(EOL)".
  EXPECT_EQ(kinds,
            (std::set<std::pair<std::int64_t, bool>>{
                {1, false}, {2, false}, {2, true}, {3, false}, {3, true}, {4, false}}));
  std::set<std::string> inputTypes;
  for (const auto& entry :
       fs::directory_iterator(fs::path(LOOMWICK_SOURCE_DIR) / "examples" / "input")) {
    const std::string name = entry.path().filename().string();
    // Takes everything after the first dot: "notes.txt" gives "txt" and "a.b.log" gives "b.log". A
    // name with no dot yields the whole name, since npos + 1 wraps to 0.
    inputTypes.insert(name.substr(name.find('.') + 1));
    EXPECT_NE(rules.findFileType(name.substr(name.find('.') + 1)), nullptr) << name;
  }
  EXPECT_GE(inputTypes.size(), 2U);
}

// 'pagenames' wins over the later 'PageNames' by order. NotAnOption is ignored, a NULL IndexSort
// reads as PageName, and the absent InputEncoding as Bytes.
TEST(LoadRules, ReadsTheSiteOptionsFromTheFirstRowOfEachIdInAnyLetterCase) {
  const TemporaryFolder folder;
  const fs::path db = folder / "options.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, R"sql(
    INSERT INTO globaldefs (id, content) VALUES
      ('pagenames', 'Full'), ('PageNames', 'nonsense: only the first row counts'),
      ('EscapeText', ''), ('Layout', 'keep'), ('TitleTemplate', '<H1>{title}</H1>'),
      ('NotAnOption', 'anything'), ('IndexSort', NULL);
  )sql");
  const Rules rules = store::loadRules(db);
  EXPECT_EQ(rules.options.pageNames, loomwick::engine::PageNaming::Full);
  EXPECT_FALSE(rules.options.escapeText);  // an empty Content is the classic value
  EXPECT_TRUE(rules.options.keepLayout);
  EXPECT_EQ(rules.options.titleTemplate, "<H1>{title}</H1>");
  EXPECT_EQ(rules.options.indexSort, loomwick::engine::IndexOrder::PageName);
  EXPECT_EQ(rules.options.inputEncoding, loomwick::engine::InputEncoding::Bytes);
}

TEST(LoadRules, RefusesASiteOptionValueNamingFileOptionAndValue) {
  const TemporaryFolder folder;
  const fs::path db = folder / "bad.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, "INSERT INTO globaldefs (id, content) VALUES ('InputEncoding', 'ebcdic');");
  // A bad option value must be reported with the file, the option's ID and the value in single
  // quotes.
  const std::string message = errorOf([&] { (void)store::loadRules(db); });
  EXPECT_NE(message.find(inQuotes(db)), std::string::npos) << message;
  EXPECT_NE(message.find("InputEncoding"), std::string::npos) << message;
  EXPECT_NE(message.find("'ebcdic'"), std::string::npos) << message;
}

// The unknown ID is warned of first, then each duplicated ID in the order it first appears,
// counted across letter cases: 'Header', 'HEADER' and 'header' make 3. 'Unknown' has two rows but
// gets a single warning and no duplicate count.
TEST(LoadRules, WarnsOfASettingOrOptionGivenByMoreThanOneRowNamingTheId) {
  const TemporaryFolder folder;
  const fs::path db = folder / "twice.mdb";
  makeDatabase(db, kAnyToolSchema);
  makeDatabase(db, R"sql(
    INSERT INTO globaldefs (id, content) VALUES
      ('Header', '<HTML>'), ('pagenames', 'full'), ('HEADER', 'lost edit'), ('Footer', ''),
      ('PageNames', 'short'), ('header', 'another'), ('Unknown', 'a'), ('Unknown', 'b');
  )sql");
  const Rules rules = store::loadRules(db);
  EXPECT_EQ(rules.settings.header, "<HTML>");
  EXPECT_EQ(rules.warnings,
            (std::vector<std::string>{
                "rules database " + inQuotes(db) +
                    ": unknown setting 'Unknown'; its GlobalDefs row is ignored",
                "rules database " + inQuotes(db) +
                    ": GlobalDefs has 3 rows for \"Header\"; the first is used and the others "
                    "are ignored",
                "rules database " + inQuotes(db) +
                    ": GlobalDefs has 2 rows for \"PageNames\"; the first is used and the others "
                    "are ignored"}));
  // A database with no GlobalDefs rows gives no warnings at all.
  makeDatabase(folder / "once.mdb", kAnyToolSchema);
  EXPECT_TRUE(store::loadRules(folder / "once.mdb").warnings.empty());
}

// A GlobalDefs ID that is neither a setting nor a site option is ignored, so a slip of typing
// would silently leave an option off: each such ID is named once, with the known ID it is most
// likely meant to be when that one is close.
TEST(LoadRules, WarnsOfAnUnknownSettingNamingTheNearestKnownOne) {
  struct Case {
    std::string_view id;
    std::string_view suggested;  // empty: no suggestion
  };
  const std::vector<Case> cases = {
      {"EscapeTxt", "EscapeText"},   // a letter left out
      {"escpaetext", "EscapeText"},  // two letters swapped, another letter case
      {"PageName", "PageNames"},
      {" Footer", "Footer"},  // a stray space: no longer the same ID
      {"IndexPageNames", "IndexPageName"},
      {"Hdr", ""},  // three edits from Header: too far to guess
      {"Colour", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // rulesTableFields gives the table layouts with no rows. The unknown ID is put in twice around
    // a valid EscapeText row, yet one warning is expected, so it must be named only once.
    std::vector<store::TableRows> tables = store::rulesTableFields();
    const std::string id(c.id);
    tables[0].rows = {{id, std::string("a")},
                      {std::string("EscapeText"), std::string("yes")},
                      {id, std::string("b")}};
    // The hint is added only when a near ID exists. Example: " Footer" differs from Footer by one
    // space and gets a hint, while "Hdr" is three edits from Header and gets none.
    const std::string suggestion =
        c.suggested.empty() ? "" : " (did you mean '" + std::string(c.suggested) + "'?)";
    // When rules come from tables rather than a file on disk, the source name is used and the
    // message says "rules file" instead of "rules database".
    EXPECT_EQ(
        store::rulesFromTables(tables, "r.toml").warnings,
        std::vector<std::string>{"rules file 'r.toml': unknown setting '" + std::string(c.id) +
                                 "'" + suggestion + "; its GlobalDefs row is ignored"})
        << c.id;
  }
}

TEST(CreateRulesDatabase, StarterHoldsOptionsPatternTypesAndTheirGroups) {
  const TemporaryFolder folder;
  const fs::path db = folder / "starter.mdb";
  store::createRulesDatabase(db, store::RulesContents::Starter);
  const Rules rules = store::loadRules(db);
  EXPECT_NE(rules.settings.header.find("<META CHARSET=\"utf-8\">"), std::string::npos);
  EXPECT_NE(rules.settings.header.find("viewport"), std::string::npos);
  EXPECT_EQ(rules.options.pageNames, loomwick::engine::PageNaming::Full);
  EXPECT_TRUE(rules.options.escapeText);
  EXPECT_TRUE(rules.options.keepLayout);
  EXPECT_EQ(rules.options.inputEncoding, loomwick::engine::InputEncoding::Auto);
  EXPECT_NE(rules.options.indexEntry.find("<LI>"), std::string::npos);
  std::vector<std::string> identifiers;
  for (const auto& type : rules.fileTypes) {
    identifiers.push_back(type.identifier);
    EXPECT_NE(rules.findGroup(type.groupId), nullptr) << type.identifier << " has no group";
  }
  // "*" takes every other file, so it stands last.
  EXPECT_EQ(identifiers, (std::vector<std::string>{"*.TXT", "*.MD", "*.MARKDOWN", "*.LOG", "*"}));
  // fileTypeOf matches the file name against the patterns. "GFDL-1.2" matches none of the
  // extensions listed, so it falls to "*".
  EXPECT_EQ(rules.fileTypeOf("notes.md").row->identifier, "*.MD");
  EXPECT_EQ(rules.fileTypeOf("guide.markdown").row->identifier, "*.MARKDOWN");
  // The markdown patterns are joined with ';' in the same order as the file types.
  EXPECT_EQ(rules.options.markdownTypes, "*.MD;*.MARKDOWN");
  EXPECT_TRUE(rules.options.autolink);
  EXPECT_EQ(rules.fileTypeOf("GFDL-1.2").row->identifier, "*");
  // Plain --init-rules still makes only the four settings.
  const fs::path plain = folder / "plain.mdb";
  // Without RulesContents::Starter only the default settings are written, so the options keep
  // their plain defaults and no file types exist.
  store::createRulesDatabase(plain);
  const Rules classic = store::loadRules(plain);
  EXPECT_EQ(classic.options.pageNames, loomwick::engine::PageNaming::Short);
  EXPECT_TRUE(classic.fileTypes.empty());
}

// Sets an environment variable for the life of the object (unset when `value` is null), and puts
// back what was there before.
class ScopedEnvironment {
 public:
  // The old value is copied before set(), because the pointer from getenv need not stay valid once
  // setenv changes the environment.
  ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    if (const char* before = std::getenv(name)) m_before = before;
    set(value);
  }
  // Restores the old value, or unsets the variable if it had none before.
  ~ScopedEnvironment() { set(m_before ? m_before->c_str() : nullptr); }
  // Copying is deleted because each copy would restore the old value again on destruction.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // The third argument 1 lets setenv overwrite an existing value.
  void set(const char* value) {
    if (value != nullptr) {
      ::setenv(m_name, value, 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* m_name;
  // nullopt when the variable was unset before, so the destructor unsets it again.
  std::optional<std::string> m_before;
};

// The place the desktop program's QStandardPaths::AppDataLocation names for "Loomwick".
TEST(UserRulesPath, IsLoomwickInTheUsersDataFolder) {
  {
    // An absolute XDG_DATA_HOME is used as it stands, with Loomwick/loomwick.mdb appended.
    const ScopedEnvironment data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(store::userRulesPath(), fs::path("/data/home/Loomwick/loomwick.mdb"));
  }
  const ScopedEnvironment home("HOME", "/home/someone");
  // An unset, empty or relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
  for (const char* data : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    const ScopedEnvironment unused("XDG_DATA_HOME", data);
    EXPECT_EQ(store::userRulesPath(), fs::path("/home/someone/.local/share/Loomwick/loomwick.mdb"))
        << (data != nullptr ? data : "unset");
  }
  // With neither variable set the result is an empty path. Objects are destroyed in reverse order,
  // so noData and noHome restore before home does.
  const ScopedEnvironment noHome("HOME", nullptr);
  const ScopedEnvironment noData("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(store::userRulesPath(), fs::path());
}

struct FindCase {
  const char* what;
  bool beside;         // a rules database beside the program
  bool user;           // the user's own
  bool programFolder;  // the program's folder is there, to be written
  // True when the path beside the program is expected, false when the user's path is.
  bool expectBeside;
};

// The path beside the program wins when that file exists, and also when neither file exists but
// the program folder does. The user's path is chosen when only it exists, or when neither exists
// and the program folder is missing.
TEST(FindRulesDatabase, BesideTheProgramThenTheUsersOwn) {
  const std::vector<FindCase> cases = {
      {"both: the one beside the program", true, true, true, true},
      {"only the user's", false, true, true, false},
      {"neither, in a folder that may be written", false, false, true, true},
      {"neither, in a folder that cannot be written (here: none)", false, false, false, false},
  };
  for (const FindCase& c : cases) {
    // Each case gets a fresh folder, so files from one case cannot steer the next.
    TemporaryFolder folder;
    const fs::path program = folder / "bin";
    if (c.programFolder) fs::create_directories(program);
    if (c.beside) store::createRulesDatabase(program / "loomwick.mdb");
    // The temporary path lives until the end of this full expression and setenv copies the text,
    // so c_str() is valid for as long as it is used.
    const ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").c_str());
    const fs::path user = folder / "data" / "Loomwick" / "loomwick.mdb";
    if (c.user) {
      fs::create_directories(user.parent_path());
      store::createRulesDatabase(user);
    }
    // With neither file present, findRulesDatabase is only expected to name a path; nothing here
    // checks that it creates one.
    EXPECT_EQ(store::findRulesDatabase(program), c.expectBeside ? program / "loomwick.mdb" : user)
        << c.what;
  }
}

}  // namespace
