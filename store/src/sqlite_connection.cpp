/*
 * Wraps the SQLite C API for the rules store: Connection opens a file in one of its modes,
 * Statement prepares, binds, steps and reads columns through it, and every failing call goes to
 * Connection::fail, which turns the result code into an Error, or a NeedsRollback for a reading
 * connection, naming the path shown to the user. openExisting screens the file first, so a
 * missing, empty, non-regular or Access file gets a plain message before SQLite touches it. A
 * Statement keeps a reference to its Connection, which must therefore outlive it. A connection
 * that found no database removes the -wal and -shm files it made.
 */
#include "sqlite_connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>
#include <variant>

#include "loomwick/engine/text.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;
using engine::inQuotes;

// Lowers only the first character, so a system message starting with a capital reads naturally
// after a colon.
std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// SQLite takes file names as UTF-8; on POSIX the native bytes are passed through untouched.
std::string sqliteFileName(const fs::path& path) {
#ifdef _WIN32
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
#else
  return path.string();
#endif
}

// Takes surrounding spaces and one leading '+', which from_chars does not: " +42 " gives 42, while
// "+-5", "42x", "+" and a value past the int64 range give nothing.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = engine::trimSpaces(text);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// No leading '+' is stripped here, and from_chars refuses one, so "+1.5" gives nothing while " 1e3
// " gives 1000.
std::optional<double> parseNumber(std::string_view text) {
  text = engine::trimSpaces(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The fixed bytes of an SQLite file's header after its first 16: file format versions 1 (rollback
// journal) or 2 (WAL), and the payload fractions 64, 32, 32. SQLite refuses a file without them
// too, but only after it has made WAL journal files beside one whose versions say 2.
bool sqliteHeaderHolds(std::string_view head) {
  // Indexes up to 23 are read unchecked, so head must hold at least 24 bytes; checkBeforeOpening
  // calls this only after reading 24.
  const auto byte = [head](std::size_t at) { return static_cast<unsigned char>(head[at]); };
  return (byte(18) == 1 || byte(18) == 2) && (byte(19) == 1 || byte(19) == 2) && byte(21) == 64 &&
         byte(22) == 32 && byte(23) == 32;
}

bool isAccessFile(std::string_view head) {
  // The start position is clamped so a head shorter than 4 bytes yields an empty view instead of
  // an exception, and a head shorter than 19 bytes can never match.
  const std::string_view magic = head.substr(std::min<std::size_t>(head.size(), 4), 15);
  return magic == "Standard Jet DB" || magic == "Standard ACE DB";
}

// Refuses what SQLite would misreport: it treats a missing or empty file as a new, empty
// database, blocks on a FIFO, and calls an Access file merely "not a database".
void checkBeforeOpening(const fs::path& path) {
  // A missing file is tested before ec, so it gets its own message whatever ec holds.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    throw Error("cannot open rules database " + inQuotes(path) +
                ": the file does not exist (create one with: loomwick-cli --init-rules " +
                inQuotes(path) + ")");
  }
  if (ec) {
    throw Error("cannot open rules database " + inQuotes(path) + ": " + lowerFirst(ec.message()));
  }
  if (fs::is_directory(status)) {
    throw Error("cannot open rules database " + inQuotes(path) + ": it is a folder, not a file");
  }
  if (!fs::is_regular_file(status)) {
    throw Error("cannot open rules database " + inQuotes(path) + ": it is not a regular file");
  }
  // An error reading the size skips this check rather than throwing, leaving the file to the
  // checks below and to SQLite.
  if (fs::file_size(path, ec) == 0 && !ec) {
    throw Error("rules database " + inQuotes(path) +
                " is an empty file (0 bytes), not a rules database: it has no tables");
  }
  std::array<char, 24> head{};
  std::ifstream file(path, std::ios::binary);
  // A file shorter than 24 bytes fails this read and is left for SQLite to judge.
  if (!file.read(head.data(), head.size())) return;
  const std::string_view start(head.data(), head.size());
  if (isAccessFile(start)) {
    throw Error("rules database " + inQuotes(path) +
                " is a Microsoft Access file, not an SQLite database (export its four tables "
                "to an SQLite file)");
  }
  // Only a file with the SQLite magic but wrong fixed header bytes is refused here; any other
  // content is left to SQLite, whose SQLITE_NOTADB goes through fail.
  if (start.starts_with(kSqliteHeader) && !sqliteHeaderHolds(start)) {
    throw Error("rules database " + inQuotes(path) + " is not an SQLite database");
  }
}

}  // namespace

// True for a head starting with the SQLite magic or carrying an Access signature; a head shorter
// than the magic never matches it.
bool startsAsDatabaseFile(std::string_view head) {
  return head.starts_with(kSqliteHeader) || isAccessFile(head);
}

// Wraps the name in double quotes and doubles each quote inside it: a"b becomes "a""b".
std::string sqlIdentifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

// shownPath appears in messages and filePath is what SQLite opens; openExisting passes the same
// path as both. Read mode opens read-only, write and rollBack read-write, and only create may make
// a new file.
Connection::Connection(fs::path shownPath, const fs::path& filePath, Mode mode,
                       std::chrono::milliseconds wait)
    : m_path(std::move(shownPath)), m_mode(mode) {
  int flags = SQLITE_OPEN_READONLY;
  if (mode == Mode::write || mode == Mode::rollBack) {
    flags = SQLITE_OPEN_READWRITE;
  } else if (mode == Mode::create) {
    flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  // Notes which -wal and -shm siblings are absent before opening, so the destructor deletes only
  // files this connection made, never ones already there; create mode notes none, so nothing is
  // ever removed for a new database.
  if (mode != Mode::create) {
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path companion = filePath;
      companion += suffix;
      std::error_code ec;
      if (fs::symlink_status(companion, ec).type() == fs::file_type::not_found) {
        m_absentCompanions.push_back(std::move(companion));
      }
    }
  }
  // sqlite3_open_v2 can return a handle even on failure, so its message is preferred when there is
  // one; the handle is then closed, which SQLite accepts even when it is null.
  const int rc = sqlite3_open_v2(sqliteFileName(filePath).c_str(), &m_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    throw Error("cannot open rules database " + inQuotes(m_path) + ": " + reason);
  }
  // SQLite then retries a locked database for up to wait before a call reports SQLITE_BUSY.
  sqlite3_busy_timeout(m_db, static_cast<int>(wait.count()));
  // Extended codes let fail tell SQLITE_READONLY_ROLLBACK and SQLITE_READONLY_RECOVERY from other
  // results.
  sqlite3_extended_result_codes(m_db, 1);
}

Connection Connection::openExisting(const fs::path& path, Mode mode,
                                    std::chrono::milliseconds wait) {
  checkBeforeOpening(path);
  return Connection(path, path, mode, wait);
}

Connection::~Connection() {
  sqlite3_close_v2(m_db);
  // A file that is no database leaves nothing beside it, as a failed run writes nothing.
  if (!m_notADatabase) return;
  // Only regular files are removed, looked at without following a link, and only those absent when
  // the connection opened.
  for (const fs::path& companion : m_absentCompanions) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(companion, ec))) fs::remove(companion, ec);
  }
}

void Connection::fail(int rc) const {
  // Only a read-mode connection throws NeedsRollback, a type of its own, so its caller can tell
  // this case apart; other modes get a plain Error.
  if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY) {
    const std::string message = "rules database " + inQuotes(m_path) +
                                " holds an unfinished change of a program that stopped, and it "
                                "cannot be rolled back: " +
                                sqlite3_errmsg(m_db);
    if (m_mode == Mode::read) {
      throw NeedsRollback(message);
    }
    throw Error(message);
  }
  // Masking an extended code to its low byte gives the primary code, so for example any
  // SQLITE_BUSY variant lands in the first case.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw Error("rules database " + inQuotes(m_path) + " is locked by another program");
    case SQLITE_NOTADB:
      // Marks the connection so the destructor removes the companion files it made beside a file
      // that is no database.
      m_notADatabase = true;
      throw Error("rules database " + inQuotes(m_path) + " is not an SQLite database");
    case SQLITE_CORRUPT:
      m_notADatabase = true;
      throw Error("rules database " + inQuotes(m_path) + " is damaged (" + sqlite3_errmsg(m_db) +
                  ")");
    default:
      break;
  }
  const char* verb =
      m_mode == Mode::read || m_mode == Mode::rollBack ? "cannot read" : "cannot write";
  throw Error(std::string(verb) + " " + std::string(m_noun) + " " + inQuotes(m_path) + ": " +
              sqlite3_errmsg(m_db));
}

void Connection::exec(const char* sql) const {
  const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    fail(rc);
  }
}

Statement::Statement(const Connection& db, const std::string& sql) : m_db(db) {
  const int rc = tryPrepare(sql);
  if (rc != SQLITE_OK) {
    db.fail(rc);
  }
}

// Returns nothing and sets rc instead of throwing, for a caller that handles a failed prepare
// itself.
std::optional<Statement> Statement::tryCreate(const Connection& db, const std::string& sql,
                                              int& rc) {
  Statement statement(db);
  rc = statement.tryPrepare(sql);
  if (rc != SQLITE_OK) {
    return std::nullopt;
  }
  return statement;
}

// The moved-from statement's handle is nulled so only one destructor finalizes it; finalizing null
// does nothing.
Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so text may view a temporary; the explicit length
// keeps embedded NUL bytes.
void Statement::bind(int index, std::string_view text) {
  check(
      sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(m_stmt, index, value));
}

// A value holding none of the four alternatives is bound as NULL.
void Statement::bindValue(int index, const StoredValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    bind(index, std::string_view(*text));
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    bind(index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    check(sqlite3_bind_double(m_stmt, index, *real));
  } else if (const auto* blob = std::get_if<Blob>(&value)) {
    check(sqlite3_bind_blob64(
        m_stmt, index, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT));
  } else {
    check(sqlite3_bind_null(m_stmt, index));
  }
}

// The bindings stay in place, so the statement can be stepped again with the same values.
void Statement::reset() { sqlite3_reset(m_stmt); }

// Any result other than a row or the end throws through fail, so a loop on step ends only at
// SQLITE_DONE.
bool Statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc != SQLITE_DONE) {
    m_db.fail(rc);
  }
  return false;
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

StoredValue Statement::value(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(m_stmt, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(m_stmt, column);
    case SQLITE_TEXT:
      return text(column);
    // A zero-length blob comes back as a null pointer, which becomes an empty Blob.
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column));
      return Blob{data == nullptr ? std::string() : std::string(data, size)};
    }
    default:
      return std::monostate{};
  }
}

// A NULL column reads as an empty string, the same as empty text; isNull tells the two apart. The
// length is taken after the text, as SQLite requires, so embedded NUL bytes are kept.
std::string Statement::text(int column) const {
  const unsigned char* data = sqlite3_column_text(m_stmt, column);
  if (data == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::int64_t> Statement::integer(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(m_stmt, column);
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(m_stmt, column);
      // A whole float inside the int64 range converts: 3.0 gives 3, while 3.5 and 2^63 give
      // nothing, since the upper bound is exclusive.
      if (std::trunc(value) == value && value >= -0x1p63 && value < 0x1p63) {
        return static_cast<std::int64_t>(value);
      }
      return std::nullopt;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return parseInteger(text(column));
    default:
      return std::nullopt;
  }
}

bool Statement::flag(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(m_stmt, column) != 0;
    case SQLITE_FLOAT:
      return sqlite3_column_double(m_stmt, column) != 0.0;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      // Text counts as its number: "2" is true, while "0.0" and text that is not a number, such as
      // "yes", are false.
      return parseNumber(text(column)).value_or(0.0) != 0.0;
    default:
      return false;
  }
}

// The SQL length is passed so SQLite need not look for a terminator; only the first statement in
// sql is prepared.
int Statement::tryPrepare(const std::string& sql) {
  return sqlite3_prepare_v2(
      m_db.handle(), sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) {
    m_db.fail(rc);
  }
}

}  // namespace loomwick::store
