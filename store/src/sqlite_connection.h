#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/store/rules_database.h"

// The store's one way into SQLite: a connection for one call, its statements, and the messages
// every failure gets, so that each operation on a rules database reports alike.
namespace loomwick::store {

// The 16 bytes every SQLite 3 database file starts with.
inline constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Whether `head`, the first bytes of a file, are those of a database file: SQLite's, or a
// Microsoft Access file's, which loadRules refuses by name rather than as no database at all.
[[nodiscard]] bool startsAsDatabaseFile(std::string_view head);

// Long enough to ride out another program's short write, short enough that a run facing a
// database held open by an editor says so promptly.
inline constexpr std::chrono::milliseconds kBusyTimeout{2000};

// A table or field name as an SQL identifier, whatever characters it holds.
[[nodiscard]] std::string sqlIdentifier(std::string_view name);

// A reader met a hot journal: a writer stopped in the middle of a change, and only a connection
// that may write can roll the change back.
class NeedsRollback : public Error {
 public:
  using Error::Error;
};

class Connection {
 public:
  // `rollBack` reads like `read` but may write, to roll back a change a stopped writer left.
  enum class Mode { read, rollBack, write, create };

  // `shownPath` names the file in messages; `filePath` is what is opened (they differ while a
  // new database is built under a temporary name). `wait` is how long a lock is waited for.
  Connection(std::filesystem::path shownPath, const std::filesystem::path& filePath, Mode mode,
             std::chrono::milliseconds wait = kBusyTimeout);

  // Never creates the file; refuses, naming the reason, what SQLite would take for a new
  // database (a missing or empty file) or wait on (a FIFO).
  static Connection openExisting(const std::filesystem::path& path, Mode mode,
                                 std::chrono::milliseconds wait = kBusyTimeout);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // An open transaction is rolled back by the close.
  ~Connection();

  [[nodiscard]] sqlite3* handle() const { return m_db; }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  // What messages call the source: a database built from rules text is the user's rules file.
  [[nodiscard]] std::string_view noun() const { return m_noun; }
  void describeAs(std::string_view noun) { m_noun = noun; }

  [[noreturn]] void fail(int rc) const;
  void exec(const char* sql) const;
  void exec(const std::string& sql) const { exec(sql.c_str()); }

 private:
  std::filesystem::path m_path;
  Mode m_mode;
  sqlite3* m_db = nullptr;
  std::string_view m_noun = "rules database";
  // The journal files SQLite keeps beside a file in WAL mode (names ending "-wal" and "-shm") that
  // were not there before the open: a file that only looked like a WAL-mode database gets them
  // too, and the close removes them then.
  std::vector<std::filesystem::path> m_absentCompanions;
  mutable bool m_notADatabase = false;
};

// Runs `read` in one read transaction. Opened read-only first; only a change left half-done by a
// stopped writer makes it open the file for writing, so that SQLite can roll that change back as
// any writer would, instead of the rules staying unreadable.
template <typename Read>
auto readTransaction(const std::filesystem::path& path, Read read,
                     std::chrono::milliseconds wait = kBusyTimeout) {
  const auto attempt = [&](Connection::Mode mode) {
    const Connection db = Connection::openExisting(path, mode, wait);
    db.exec("BEGIN");
    auto result = read(db);
    db.exec("COMMIT");
    return result;
  };
  try {
    return attempt(Connection::Mode::read);
  } catch (const NeedsRollback&) {
    return attempt(Connection::Mode::rollBack);
  }
}

class Statement {
 public:
  Statement(const Connection& db, const std::string& sql);

  // For callers that have a fallback: returns the failure instead of throwing it.
  static std::optional<Statement> tryCreate(const Connection& db, const std::string& sql, int& rc);

  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bindValue(int index, const StoredValue& value);

  // Makes the statement ready to run again with new bindings; a failure was reported by step().
  void reset();

  // True while there is a row to read.
  bool step();

  [[nodiscard]] bool isNull(int column) const;
  // The value with the kind SQLite stored it as.
  [[nodiscard]] StoredValue value(int column) const;
  // Any stored value as text: a number gives its decimal form, no value gives empty text.
  [[nodiscard]] std::string text(int column) const;
  // A whole number however it is stored (grids and shells may leave "3" as text, 3.0 as real).
  [[nodiscard]] std::optional<std::int64_t> integer(int column) const;
  // Off without a value or with a text that is no number; on for any number but zero.
  [[nodiscard]] bool flag(int column) const;

 private:
  explicit Statement(const Connection& db) : m_db(db) {}
  int tryPrepare(const std::string& sql);
  void check(int rc) const;

  const Connection& m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace loomwick::store
