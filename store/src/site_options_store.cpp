#include "loomwick/store/site_options_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "loomwick/engine/error.h"
#include "loomwick/engine/site_options.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/schema.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

const engine::SiteOptionInfo* findOption(std::string_view id) {
  const auto found = std::find_if(engine::kSiteOptions.begin(),
                                  engine::kSiteOptions.end(),
                                  [id](const engine::SiteOptionInfo& option) {
                                    return engine::equalsIgnoringAsciiCase(option.id, id);
                                  });
  return found == engine::kSiteOptions.end() ? nullptr : &*found;
}

// One connection for one call; never creates the file.
class Connection {
 public:
  Connection(fs::path path, bool write, std::chrono::milliseconds wait) : m_path(std::move(path)) {
    std::error_code ec;
    if (!fs::is_regular_file(m_path, ec)) {
      throw Error("cannot open rules database " + quoted(m_path) + ": no such file");
    }
    const int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(m_path.string().c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string reason = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
      sqlite3_close_v2(m_db);
      m_db = nullptr;
      throw Error("cannot open rules database " + quoted(m_path) + ": " + reason);
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(wait.count()));
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // An open transaction is rolled back by the close.
  ~Connection() { sqlite3_close_v2(m_db); }

  [[noreturn]] void fail(int rc) const {
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
      throw Error("rules database " + quoted(m_path) + " is locked by another program");
    }
    throw Error("cannot use rules database " + quoted(m_path) + ": " + sqlite3_errmsg(m_db));
  }

  void exec(const char* sql) const {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      fail(rc);
    }
  }

  // Runs `sql` with the texts bound in order, calling `onRow` for each row it gives.
  template <typename OnRow>
  void run(const std::string& sql, std::initializer_list<std::string_view> texts,
           OnRow onRow) const {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
    int index = 0;
    for (const std::string_view text : texts) {
      if (rc == SQLITE_OK) {
        rc = sqlite3_bind_text64(
            statement, ++index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        onRow(statement);
      }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      fail(rc);
    }
  }

 private:
  fs::path m_path;
  sqlite3* m_db = nullptr;
};

std::string textOf(sqlite3_stmt* statement, int column) {
  const unsigned char* data = sqlite3_column_text(statement, column);
  return data == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(data),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

const std::string kTable = "\"" + std::string(schema::kGlobalDefs) + "\"";
const std::string kIdColumn = "\"" + std::string(schema::kId) + "\"";
const std::string kContentColumn = "\"" + std::string(schema::kContent) + "\"";

}  // namespace

std::vector<SiteOptionValue> readSiteOptions(const fs::path& path, std::chrono::milliseconds wait) {
  const Connection db(path, false, wait);
  std::vector<SiteOptionValue> found;
  db.run("SELECT " + kIdColumn + ", " + kContentColumn + " FROM " + kTable + " ORDER BY rowid",
         {},
         [&found](sqlite3_stmt* row) {
           const engine::SiteOptionInfo* option = findOption(textOf(row, 0));
           const bool seen = option != nullptr &&
                             std::any_of(found.begin(), found.end(), [option](const auto& value) {
                               return value.id == option->id;
                             });
           if (option != nullptr && !seen) {
             found.push_back({std::string(option->id), textOf(row, 1)});
           }
         });
  std::sort(found.begin(), found.end(), [](const SiteOptionValue& a, const SiteOptionValue& b) {
    return findOption(a.id) < findOption(b.id);
  });
  return found;
}

void saveSiteOptions(const fs::path& path, const std::vector<SiteOptionValue>& values,
                     std::chrono::milliseconds wait) {
  for (const SiteOptionValue& value : values) {
    if (findOption(value.id) == nullptr) {
      throw Error("cannot store site option \"" + value.id + "\" in rules database " +
                  quoted(path) + ": there is no such option");
    }
  }
  const Connection db(path, true, wait);
  db.exec("BEGIN IMMEDIATE");
  const auto ignore = [](sqlite3_stmt*) {};
  const std::string matchingId = " WHERE " + kIdColumn + " = ?1 COLLATE NOCASE";
  for (const SiteOptionValue& value : values) {
    const engine::SiteOptionInfo& option = *findOption(value.id);
    if (value.value.empty() || value.value == option.defaultValue) {
      db.run("DELETE FROM " + kTable + matchingId, {option.id}, ignore);
      continue;
    }
    bool exists = false;
    db.run("SELECT 1 FROM " + kTable + matchingId, {option.id}, [&exists](sqlite3_stmt*) {
      exists = true;
    });
    if (exists) {
      db.run("UPDATE " + kTable + " SET " + kContentColumn + " = ?2" + matchingId,
             {option.id, value.value},
             ignore);
    } else {
      db.run(
          "INSERT INTO " + kTable + " (" + kIdColumn + ", " + kContentColumn + ") VALUES (?1, ?2)",
          {option.id, value.value},
          ignore);
    }
  }
  db.exec("COMMIT");
}

}  // namespace loomwick::store
