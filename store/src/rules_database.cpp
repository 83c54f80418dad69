#include "loomwick/store/rules_database.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/files.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/schema.h"
#include "schema_sql.h"
#include "sqlite_connection.h"
#include "starter_sql.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;
using engine::inQuotes;

// The table's fields in table order; empty when there is no such table.
std::vector<std::string> tableColumns(const Connection& db, std::string_view table) {
  Statement info(db, "SELECT name FROM pragma_table_info(?1)");
  info.bind(1, table);
  std::vector<std::string> columns;
  while (info.step()) {
    columns.push_back(info.text(0));
  }
  return columns;
}

// Checks a table by its columns rather than by running a query, so that the message can name the
// missing table or field. Names compare case-blind, as SQLite resolves them.
void requireTable(const Connection& db, std::string_view table,
                  std::initializer_list<std::string_view> fields) {
  const std::vector<std::string> columns = tableColumns(db, table);
  if (columns.empty()) {
    throw Error(std::string(db.noun()) + " " + inQuotes(db.path()) + " has no table " +
                std::string(table));
  }
  for (const std::string_view field : fields) {
    bool found = false;
    for (const std::string& column : columns) {
      found = found || engine::equalsIgnoringAsciiCase(column, field);
    }
    if (!found) {
      throw Error(std::string(db.noun()) + " " + inQuotes(db.path()) + ": table " +
                  std::string(table) + " has no field \"" + std::string(field) + "\"");
    }
  }
}

// The rows of `table` in insertion order. Column 0 is the rowid, NULL for a table that has none
// (WITHOUT ROWID tables, views), which is then read in whatever order SQLite gives; the fields
// follow from column 1 on.
Statement selectInTableOrder(const Connection& db, std::string_view table,
                             const std::vector<std::string_view>& fields) {
  std::string columns;
  for (const std::string_view field : fields) {
    columns += ", " + sqlIdentifier(field);
  }
  const std::string from = " FROM " + sqlIdentifier(table);
  int rc = SQLITE_OK;
  if (auto ordered =
          Statement::tryCreate(db, "SELECT rowid" + columns + from + " ORDER BY rowid", rc)) {
    return std::move(*ordered);
  }
  if ((rc & 0xff) != SQLITE_ERROR) {
    db.fail(rc);
  }
  return Statement(db, "SELECT NULL" + columns + from);
}

constexpr std::array<std::string_view, 4> kSettingIds = {
    schema::kEndofLineId, schema::kHeaderId, schema::kFooterId, schema::kIndexPageNameId};

// The settings in the order of kSettingIds.
template <typename SettingsType>
auto settingFields(SettingsType& settings) {
  return std::array{
      &settings.endOfLine, &settings.header, &settings.footer, &settings.indexPageName};
}

// Where each setting's row is: the first row whose ID matches case-blind, in table order.
struct SettingRow {
  bool found = false;
  std::optional<std::int64_t> rowid;
  std::string storedId;
  std::string content;
};

std::array<SettingRow, 4> findSettingRows(const Connection& db) {
  requireTable(db, schema::kGlobalDefs, {schema::kId, schema::kContent});
  std::array<SettingRow, 4> rows;
  Statement select = selectInTableOrder(db, schema::kGlobalDefs, {schema::kId, schema::kContent});
  while (select.step()) {
    const std::string id = select.text(1);
    for (std::size_t i = 0; i < kSettingIds.size(); ++i) {
      if (!rows[i].found && engine::equalsIgnoringAsciiCase(id, kSettingIds[i])) {
        rows[i] = {true, select.isNull(0) ? std::nullopt : select.integer(0), id, select.text(2)};
      }
    }
  }
  return rows;
}

engine::Settings readSettings(const Connection& db) {
  engine::Settings settings;
  const std::array<SettingRow, 4> rows = findSettingRows(db);
  const auto fields = settingFields(settings);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    *fields[i] = rows[i].content;
  }
  return settings;
}

// The site options from their GlobalDefs rows: the first row whose ID names an option, ignoring
// letter case, in table order. A value that is not one of the option's values stops the load.
engine::SiteOptions readSiteOptions(const Connection& db) {
  engine::SiteOptions options;
  std::vector<std::string_view> seen;
  Statement select = selectInTableOrder(db, schema::kGlobalDefs, {schema::kId, schema::kContent});
  while (select.step()) {
    const engine::SiteOptionInfo* option = engine::findSiteOption(select.text(1));
    if (option == nullptr || std::ranges::find(seen, option->id) != seen.end()) {
      continue;
    }
    seen.push_back(option->id);
    try {
      engine::setSiteOption(options, option->id, select.text(2));
    } catch (const Error& e) {
      throw Error(std::string(db.noun()) + " " + engine::inQuotes(db.path()) + ": " + e.what());
    }
  }
  return options;
}

std::vector<engine::FileType> readFileTypes(const Connection& db) {
  using namespace schema;
  Statement select = selectInTableOrder(
      db, kFileTypes, {kIdentifier, kTitleLine, kBeginSection, kEndSection, kGroupId});
  std::vector<engine::FileType> rows;
  while (select.step()) {
    rows.push_back({select.text(1),
                    select.integer(2).value_or(0),
                    select.text(3),
                    select.text(4),
                    select.text(5)});
  }
  return rows;
}

std::vector<engine::Group> readGroups(const Connection& db) {
  using namespace schema;
  Statement select = selectInTableOrder(db, kGroups, {kGroupId, kHeader, kFooter});
  std::vector<engine::Group> rows;
  while (select.step()) {
    rows.push_back({select.text(1), select.text(2), select.text(3)});
  }
  return rows;
}

std::vector<engine::Constraint> readConstraints(const Connection& db) {
  using namespace schema;
  Statement select = selectInTableOrder(
      db,
      kConstraints,
      {kFileType, kType, kSearchString, kReplaceString, kRFirst, kRLast, kCaseSensitive});
  std::vector<engine::Constraint> rows;
  while (select.step()) {
    engine::Constraint row;
    if (!select.isNull(1)) {
      row.fileType = select.text(1);
    }
    row.type = select.integer(2);
    if (!row.type && !engine::trimSpaces(select.text(2)).empty()) row.typeText = select.text(2);
    row.searchString = select.text(3);
    row.replaceString = select.text(4);
    row.rFirst = select.text(5);
    row.rLast = select.text(6);
    row.caseSensitive = select.flag(7);
    row.rowNumber = static_cast<std::int64_t>(rows.size()) + 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

[[noreturn]] void refuseExisting(const fs::path& path) {
  throw Error("cannot create rules database " + inQuotes(path) +
              ": it already exists (a new rules database never replaces a file)");
}

// The four tables and the fields each must have, in the order schema.sql declares them.
struct TableFields {
  std::string_view table;
  std::initializer_list<std::string_view> fields;
};
constexpr std::array<TableFields, 4> kRulesTables = {{
    {schema::kGlobalDefs, {schema::kId, schema::kContent}},
    {schema::kFileTypes,
     {schema::kIdentifier,
      schema::kDescription,
      schema::kTitleLine,
      schema::kEndOfLine,
      schema::kBeginSection,
      schema::kEndSection,
      schema::kGroupId}},
    {schema::kGroups, {schema::kGroupId, schema::kHeader, schema::kFooter}},
    {schema::kConstraints,
     {schema::kFileType,
      schema::kType,
      schema::kSearchString,
      schema::kReplaceString,
      schema::kRFirst,
      schema::kRLast,
      schema::kCaseSensitive}},
}};

void requireRulesTables(const Connection& db) {
  for (const TableFields& table : kRulesTables) requireTable(db, table.table, table.fields);
}

// The IDs that more than one GlobalDefs row gives a setting or a site option, each once, with how
// many rows: only the first row counts, so a later one is likely an edit that is silently lost.
std::vector<std::string> repeatedSettingWarnings(const Connection& db) {
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  Statement select = selectInTableOrder(db, schema::kGlobalDefs, {schema::kId});
  while (select.step()) {
    const std::string id = select.text(1);
    std::string_view known;
    for (const std::string_view setting : kSettingIds) {
      if (engine::equalsIgnoringAsciiCase(id, setting)) known = setting;
    }
    if (const engine::SiteOptionInfo* option = engine::findSiteOption(id)) known = option->id;
    if (known.empty()) continue;
    auto at = std::ranges::find(counts, known, &std::pair<std::string_view, std::size_t>::first);
    if (at == counts.end()) {
      counts.emplace_back(known, 1);
    } else {
      ++at->second;
    }
  }
  std::vector<std::string> warnings;
  for (const auto& [id, rows] : counts) {
    if (rows < 2) continue;
    warnings.push_back(std::string(db.noun()) + " " + inQuotes(db.path()) + ": GlobalDefs has " +
                       std::to_string(rows) + " rows for \"" + std::string(id) +
                       "\"; the first is used and the others are ignored");
  }
  return warnings;
}

// The known ID that `id` most likely misspells; empty when none is that close.
std::string_view nearestKnownId(std::string_view id) {
  std::vector<std::string_view> known(kSettingIds.begin(), kSettingIds.end());
  for (const engine::SiteOptionInfo& option : engine::kSiteOptions) known.push_back(option.id);
  return engine::nearestOf(engine::trimSpaces(id), known);
}

bool isKnownId(std::string_view id) {
  return engine::findSiteOption(id) != nullptr ||
         std::ranges::any_of(kSettingIds, [id](std::string_view setting) {
           return engine::equalsIgnoringAsciiCase(id, setting);
         });
}

// Each GlobalDefs ID that names neither a setting nor a site option, once: its row is ignored, so
// a misspelt option would otherwise leave the behaviour it asks for silently off.
std::vector<std::string> unknownSettingWarnings(const Connection& db) {
  std::vector<std::string> seen;
  std::vector<std::string> warnings;
  Statement select = selectInTableOrder(db, schema::kGlobalDefs, {schema::kId});
  while (select.step()) {
    const std::string id = select.text(1);
    if (isKnownId(id) || std::ranges::any_of(seen, [&id](const std::string& earlier) {
          return engine::equalsIgnoringAsciiCase(id, earlier);
        })) {
      continue;
    }
    seen.push_back(id);
    std::string warning =
        std::string(db.noun()) + " " + inQuotes(db.path()) + ": unknown setting " + inQuotes(id);
    if (const std::string_view nearest = nearestKnownId(id); !nearest.empty()) {
      warning += " (did you mean " + inQuotes(std::string(nearest)) + "?)";
    }
    warnings.push_back(warning + "; its GlobalDefs row is ignored");
  }
  return warnings;
}

engine::Rules readRules(const Connection& db) {
  requireRulesTables(db);
  engine::Rules rules;
  rules.settings = readSettings(db);
  rules.options = readSiteOptions(db);
  rules.warnings = unknownSettingWarnings(db);
  for (std::string& warning : repeatedSettingWarnings(db)) {
    rules.warnings.push_back(std::move(warning));
  }
  rules.fileTypes = readFileTypes(db);
  rules.groups = readGroups(db);
  rules.constraints = readConstraints(db);
  return rules;
}

// The whole database file as bytes.
std::string serialized(const Connection& db) {
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db.handle(), "main", &size, 0);
  if (bytes == nullptr) {
    throw Error("cannot create rules database " + inQuotes(db.path()) + ": out of memory");
  }
  std::string copy(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  sqlite3_free(bytes);
  return copy;
}

// Makes a new database at `path` with the four tables, filled by `fill` in the same transaction.
// It is built in memory and its bytes written through a hidden file that is linked into place
// only when complete: a failure or a kill at any moment leaves no half-made database and no
// journal, and a file that appears meanwhile is never replaced.
template <typename Fill>
void createDatabase(const fs::path& path, Fill fill) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
    refuseExisting(path);
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, ec)) {
    throw Error("cannot create rules database " + inQuotes(path) + ": the folder " +
                inQuotes(folder) + " does not exist");
  }
  std::string bytes;
  {
    const Connection db(path, ":memory:", Connection::Mode::create);
    db.exec("BEGIN IMMEDIATE");
    db.exec(std::string(schema::kCreateTablesSql).c_str());
    fill(db);
    db.exec("COMMIT");
    bytes = serialized(db);
  }
  try {
    if (!engine::writeFileAtomically(path, bytes, engine::ExistingFile::Keep)) {
      refuseExisting(path);
    }
  } catch (const engine::WriteError& e) {
    throw Error("cannot create rules database " + inQuotes(path) + ": " + e.reason());
  }
}

// Every field of the table; a field Loomwick knows is named as schema.h spells it, whatever the
// letter case it was declared in, so that the rows read the same from any database.
TableRows readTable(const Connection& db, const TableFields& table) {
  TableRows rows;
  rows.table = table.table;
  rows.columns = tableColumns(db, table.table);
  for (std::string& column : rows.columns) {
    for (const std::string_view known : table.fields) {
      if (engine::equalsIgnoringAsciiCase(column, known)) column = known;
    }
  }
  const std::vector<std::string_view> fields(rows.columns.begin(), rows.columns.end());
  Statement select = selectInTableOrder(db, table.table, fields);
  while (select.step()) {
    std::vector<StoredValue>& row = rows.rows.emplace_back();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      row.push_back(select.value(static_cast<int>(i) + 1));
    }
  }
  return rows;
}

// Where each of `table`'s fields sits among `columns`, the fields of the stored table.
std::vector<std::size_t> fieldPositions(const Connection& db, const TableRows& table,
                                        const std::vector<std::string>& columns) {
  std::vector<std::size_t> positions;
  for (const std::string& field : table.columns) {
    std::size_t at = 0;
    while (at < columns.size() && !engine::equalsIgnoringAsciiCase(columns[at], field)) ++at;
    if (at == columns.size()) {
      throw Error(std::string(db.noun()) + " " + inQuotes(db.path()) + ": table " + table.table +
                  " has no field \"" + field + "\"");
    }
    for (const std::size_t earlier : positions) {
      if (earlier == at) {
        throw Error("table " + table.table + " names the field \"" + columns[at] + "\" twice");
      }
    }
    positions.push_back(at);
  }
  return positions;
}

// Replaces the rows of each table of `tables` by the given ones, inside the caller's transaction.
// Every stored field is written, so a field a row leaves out holds no value, whatever the table's
// defaults.
void replaceRows(const Connection& db, const std::vector<TableRows>& tables) {
  for (const TableRows& table : tables) {
    const std::vector<std::string> columns = tableColumns(db, table.table);
    if (columns.empty()) {
      throw Error(std::string(db.noun()) + " " + inQuotes(db.path()) + " has no table " +
                  table.table);
    }
    const std::vector<std::size_t> positions = fieldPositions(db, table, columns);
    db.exec(("DELETE FROM " + sqlIdentifier(table.table)).c_str());
    std::string names;
    std::string slots;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += (i == 0 ? "" : ", ") + sqlIdentifier(columns[i]);
      slots += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    }
    Statement insert(
        db,
        "INSERT INTO " + sqlIdentifier(table.table) + " (" + names + ") VALUES (" + slots + ")");
    for (const std::vector<StoredValue>& row : table.rows) {
      std::vector<const StoredValue*> values(columns.size(), nullptr);
      for (std::size_t i = 0; i < positions.size() && i < row.size(); ++i) {
        values[positions[i]] = &row[i];
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        insert.bindValue(static_cast<int>(i) + 1, values[i] ? *values[i] : StoredValue());
      }
      insert.step();
      insert.reset();
    }
  }
}

}  // namespace

fs::path defaultRulesPath(const fs::path& programFolder) {
  return programFolder / schema::kDefaultFileName;
}

fs::path userRulesPath() {
  // Where Qt's QStandardPaths::AppDataLocation puts the data of the program named "Loomwick".
  fs::path data;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && fs::path(dataHome).is_absolute()) {
    data = dataHome;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    data = fs::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return data / "Loomwick" / schema::kDefaultFileName;
}

fs::path findRulesDatabase(const fs::path& programFolder) {
  const fs::path beside = defaultRulesPath(programFolder);
  const fs::path user = userRulesPath();
  std::error_code ec;
  if (fs::exists(beside, ec) || user.empty()) return beside;
  if (fs::exists(user, ec)) return user;
  return ::access(programFolder.c_str(), W_OK) == 0 ? beside : user;
}

engine::Rules loadRules(const fs::path& path) {
  // One read transaction: every table comes from the same state of the file.
  return readTransaction(path, [](const Connection& db) { return readRules(db); });
}

void createRulesDatabase(const fs::path& path, RulesContents contents) {
  createDatabase(path, [contents](const Connection& db) {
    const std::array<std::string_view, 4> defaults = {schema::kDefaultEndofLine,
                                                      schema::kDefaultHeader,
                                                      schema::kDefaultFooter,
                                                      schema::kDefaultIndexPageName};
    Statement insert(db,
                     "INSERT INTO " + sqlIdentifier(schema::kGlobalDefs) + " (" +
                         sqlIdentifier(schema::kId) + ", " + sqlIdentifier(schema::kContent) +
                         ") VALUES (?1, ?2)");
    for (std::size_t i = 0; i < kSettingIds.size(); ++i) {
      insert.bind(1, kSettingIds[i]);
      insert.bind(2, defaults[i]);
      insert.step();
      insert.reset();
    }
    if (contents == RulesContents::Starter) {
      db.exec(std::string(schema::kStarterRowsSql).c_str());
    }
  });
}

engine::Settings readGlobalSettings(const fs::path& path) {
  return readTransaction(path, [](const Connection& db) { return readSettings(db); });
}

void saveGlobalSettings(const fs::path& path, const engine::Settings& settings) {
  using namespace schema;
  const Connection db = Connection::openExisting(path, Connection::Mode::write);
  db.exec("BEGIN IMMEDIATE");
  const std::array<SettingRow, 4> rows = findSettingRows(db);
  const auto contents = settingFields(settings);

  const std::string table = sqlIdentifier(kGlobalDefs);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SettingRow& row = rows[i];
    const std::string_view content = engine::trimSpaces(*contents[i]);
    if (!row.found) {
      Statement insert(db,
                       "INSERT INTO " + table + " (" + sqlIdentifier(kId) + ", " +
                           sqlIdentifier(kContent) + ") VALUES (?1, ?2)");
      insert.bind(1, kSettingIds[i]);
      insert.bind(2, content);
      insert.step();
      continue;
    }
    // A table without rowids can only be told the row by its stored ID.
    Statement update(db,
                     "UPDATE " + table + " SET " + sqlIdentifier(kContent) + " = ?1 WHERE " +
                         (row.rowid ? "rowid" : sqlIdentifier(kId)) + " = ?2");
    update.bind(1, content);
    if (row.rowid) {
      update.bind(2, *row.rowid);
    } else {
      update.bind(2, row.storedId);
    }
    update.step();
  }
  db.exec("COMMIT");
}

void addConstraint(const fs::path& path, const NewConstraint& constraint) {
  using namespace schema;
  const Connection db = Connection::openExisting(path, Connection::Mode::write);
  const std::initializer_list<std::string_view> fields = {
      kSearchString, kReplaceString, kType, kRFirst, kRLast, kCaseSensitive, kFileType};
  requireTable(db, kConstraints, fields);
  std::string columns;
  for (const std::string_view field : fields) {
    columns += (columns.empty() ? "" : ", ") + sqlIdentifier(field);
  }
  Statement insert(db,
                   "INSERT INTO " + sqlIdentifier(kConstraints) + " (" + columns +
                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  insert.bind(1, constraint.searchString);
  insert.bind(2, constraint.replaceString);
  insert.bind(3, static_cast<std::int64_t>(constraint.kind));
  insert.bind(4, constraint.rFirst);
  insert.bind(5, constraint.rLast);
  insert.bind(6, std::int64_t{constraint.caseSensitive ? 1 : 0});
  insert.bind(7, constraint.fileType);
  insert.step();
}

std::vector<TableRows> readTables(const fs::path& path) {
  return readTransaction(path, [](const Connection& db) {
    requireRulesTables(db);
    std::vector<TableRows> tables;
    for (const TableFields& table : kRulesTables) tables.push_back(readTable(db, table));
    return tables;
  });
}

void replaceTables(const fs::path& path, const std::vector<TableRows>& tables) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    createDatabase(path, [&tables](const Connection& db) { replaceRows(db, tables); });
    return;
  }
  const Connection db = Connection::openExisting(path, Connection::Mode::write);
  db.exec("BEGIN IMMEDIATE");
  requireRulesTables(db);
  replaceRows(db, tables);
  db.exec("COMMIT");
}

std::vector<TableRows> rulesTableFields() {
  std::vector<TableRows> tables;
  for (const TableFields& table : kRulesTables) {
    tables.push_back({std::string(table.table),
                      std::vector<std::string>(table.fields.begin(), table.fields.end()),
                      {}});
  }
  return tables;
}

engine::Rules rulesFromTables(const std::vector<TableRows>& tables, const fs::path& shownAs) {
  // Read back from a database in memory, so that every value is taken exactly as loadRules takes
  // it from a file holding the same rows.
  Connection db(shownAs, ":memory:", Connection::Mode::create);
  db.describeAs("rules file");
  db.exec(std::string(schema::kCreateTablesSql).c_str());
  replaceRows(db, tables);
  return readRules(db);
}

}  // namespace loomwick::store
