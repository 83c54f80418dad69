/*
 * Reads and writes the site options kept as rows of the schema::kGlobalDefs table, whose ID column
 * names an option and whose Content column holds its value. readSiteOptions runs one SELECT inside
 * readTransaction, keeps the first row in rowid order for each ID that findSiteOption knows, and
 * sorts the result by the entry findSiteOption returns. saveSiteOptions checks every ID before
 * opening the database, then deletes, updates or inserts each option's rows inside one immediate
 * transaction. Both build their statements through the local run helper, which binds texts as ?1,
 * ?2 in the order given.
 */
#include "loomwick/store/site_options_store.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "loomwick/engine/error.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/schema.h"
#include "sqlite_connection.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;
using engine::findSiteOption;

// Quoted once by sqlIdentifier, so each statement below names the table and columns the same way
// even if a name holds a double quote.
const std::string kTable = sqlIdentifier(schema::kGlobalDefs);
const std::string kIdColumn = sqlIdentifier(schema::kId);
const std::string kContentColumn = sqlIdentifier(schema::kContent);

// Runs `sql` with the texts bound in order, calling `onRow` for each row it gives.
template <typename OnRow>
void run(const Connection& db, const std::string& sql,
         std::initializer_list<std::string_view> texts, OnRow onRow) {
  // A prepare error throws from the constructor through Connection::fail, so onRow is never called
  // for SQL that did not compile.
  Statement statement(db, sql);
  // SQLite numbers parameters from 1; the pre-increment binds the first text to ?1 and the second
  // to ?2.
  int index = 0;
  for (const std::string_view text : texts) statement.bind(++index, text);
  while (statement.step()) onRow(statement);
}

}  // namespace

std::vector<SiteOptionValue> readSiteOptions(const fs::path& path, std::chrono::milliseconds wait) {
  // Read as loadRules reads, so that a change a stopped writer left is rolled back, not reported.
  std::vector<SiteOptionValue> found = readTransaction(
      path,
      [](const Connection& db) {
        std::vector<SiteOptionValue> values;
        run(db,
            "SELECT " + kIdColumn + ", " + kContentColumn + " FROM " + kTable + " ORDER BY rowid",
            {},
            [&values](const Statement& row) {
              // Rows whose ID is no site option are skipped, and the stored ID is the engine's
              // spelling, not the row's.
              const engine::SiteOptionInfo* option = findSiteOption(row.text(0));
              // Only the first row of an option counts: a later row with the same option, in rowid
              // order, is ignored.
              if (option != nullptr && std::ranges::none_of(values, [option](const auto& value) {
                    return value.id == option->id;
                  })) {
                values.push_back({std::string(option->id), row.text(1)});
              }
            });
        return values;
      },
      wait);
  // Sorted after the transaction has ended.
  std::ranges::sort(found, [](const SiteOptionValue& a, const SiteOptionValue& b) {
    return findSiteOption(a.id) < findSiteOption(b.id);
  });
  return found;
}

// Every ID is checked before the database is opened, so one unknown option means nothing is
// written.
void saveSiteOptions(const fs::path& path, const std::vector<SiteOptionValue>& values,
                     std::chrono::milliseconds wait) {
  for (const SiteOptionValue& value : values) {
    if (findSiteOption(value.id) == nullptr) {
      throw Error("cannot store site option \"" + value.id + "\" in rules database " +
                  engine::inQuotes(path) + ": there is no such option");
    }
  }
  const Connection db = Connection::openExisting(path, Connection::Mode::write, wait);
  // IMMEDIATE takes the write lock at once, so no other writer can slip in between the SELECT and
  // the UPDATE or INSERT; COMMIT is reached only if every step succeeds, and otherwise the open
  // transaction is rolled back when db closes.
  db.exec("BEGIN IMMEDIATE");
  const auto ignore = [](const Statement&) {};
  // NOCASE matches a row whose ID differs from option.id only in ASCII letter case, so such a row
  // is updated or deleted rather than joined by a second row.
  const std::string matchingId = " WHERE " + kIdColumn + " = ?1 COLLATE NOCASE";
  for (const SiteOptionValue& value : values) {
    const engine::SiteOptionInfo& option = *findSiteOption(value.id);
    // An empty value or one equal to the default deletes every matching row, leaving the option at
    // its default.
    if (value.value.empty() || value.value == option.defaultValue) {
      run(db, "DELETE FROM " + kTable + matchingId, {option.id}, ignore);
      continue;
    }
    bool exists = false;
    run(db, "SELECT 1 FROM " + kTable + matchingId, {option.id}, [&exists](const Statement&) {
      exists = true;
    });
    if (exists) {
      run(db,
          "UPDATE " + kTable + " SET " + kContentColumn + " = ?2" + matchingId,
          {option.id, value.value},
          ignore);
    } else {
      run(db,
          "INSERT INTO " + kTable + " (" + kIdColumn + ", " + kContentColumn + ") VALUES (?1, ?2)",
          {option.id, value.value},
          ignore);
    }
  }
  db.exec("COMMIT");
}

}  // namespace loomwick::store
