#include "loomwick/store/rules_toml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>

#include "loomwick/engine/error.h"
#include "loomwick/engine/files.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/schema.h"
#include "sqlite_connection.h"
#include "toml_syntax.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;
using engine::inQuotes;

constexpr std::array<std::string_view, 4> kTables = {
    schema::kGlobalDefs, schema::kFileTypes, schema::kGroups, schema::kConstraints};

// Literal strings ('...') read best, but hold no control characters, and the formatter does not
// check that itself.
constexpr toml::format_flags kPlainFormat = toml::format_flags::allow_unicode_strings;
constexpr toml::format_flags kLiteralFormat =
    kPlainFormat | toml::format_flags::allow_literal_strings;

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string where(std::string_view table, std::size_t row, std::string_view field) {
  return std::string(table) + " row " + std::to_string(row) + ", field \"" + std::string(field) +
         "\"";
}

// A control character as TOML's \u00XX escape.
void appendControlEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// The formatter leaves a key holding a single quote or a control character bare, which no reader
// takes back: such a key is written by quotedKey.
bool formatterMisquotes(std::string_view key) {
  return key.find('\'') != std::string_view::npos || hasControlCharacter(key);
}

// A key as a TOML basic string.
std::string quotedKey(std::string_view key) {
  std::string out = "\"";
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      appendControlEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `key = value` as TOML writes it.
template <typename Value>
std::string keyValueLine(std::string_view key, Value value, bool literalAllowed = true) {
  const bool ownKey = formatterMisquotes(key);
  toml::table entry;
  entry.insert(ownKey ? std::string_view("k") : key, std::move(value));
  std::ostringstream out;
  out << toml::toml_formatter(
      entry, literalAllowed && !hasControlCharacter(key) ? kLiteralFormat : kPlainFormat);
  std::string line = std::move(out).str();
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (ownKey) line = quotedKey(key) + line.substr(1);
  return line + "\n";
}

// A text with line breaks as a multi-line string, a line of the file per line of the text, so that
// a long header reads as it does in an editor. Written here because the formatter's own form
// loses a line break at the start. The first line break after the opening quotes is the one TOML
// drops; a quote that could end the string early is escaped, and so is every control character
// but line feed and tab.
std::string multiLineText(std::string_view text) {
  std::string out = "\"\"\"\n";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"' && (i + 1 == text.size() || text[i + 1] == '"')) {
      out += "\\\"";
    } else if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
      appendControlEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out + "\"\"\"";
}

std::string fieldLine(const TableRows& table, std::size_t row, std::size_t column) {
  const std::string& field = table.columns[column];
  const StoredValue& value = table.rows[row][column];
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (!engine::isValidUtf8(*text)) {
      throw Error(where(table.table, row + 1, field) +
                  ": the text is not valid UTF-8, which TOML cannot hold");
    }
    if (text->find('\n') != std::string::npos) {
      // The key as the formatter writes it, then the text in the form above.
      const std::string line = keyValueLine(field, std::int64_t{0});
      return line.substr(0, line.rfind(" = 0")) + " = " + multiLineText(*text) + "\n";
    }
    return keyValueLine(field, *text, !hasControlCharacter(*text));
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return keyValueLine(field, *integer);
  if (const auto* real = std::get_if<double>(&value)) return keyValueLine(field, *real);
  if (std::holds_alternative<Blob>(value)) {
    throw Error(where(table.table, row + 1, field) +
                ": binary data (a BLOB) has no TOML form; store it as text");
  }
  return {};
}

// One field of a row read from TOML as the value to store.
StoredValue storedValue(const toml::node& node, std::string_view table, std::size_t row,
                        std::string_view field) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* real = node.as_floating_point()) return real->get();
  const char* kind = node.is_boolean() ? "true or false (write 1 or 0)"
                     : node.is_array() ? "a list"
                     : node.is_table() ? "a table"
                                       : "a date or time";
  throw Error("line " + std::to_string(node.source().begin.line) + ": " + where(table, row, field) +
              " is " + kind + "; a field holds a text, a whole number or a number");
}

// The fields `table` may hold, when known: any field of a row outside them is refused where it
// is written, before a misspelt field costs anything.
const TableRows* fieldsOf(std::span<const TableRows> knownFields, std::string_view table) {
  for (const TableRows& known : knownFields) {
    if (known.table == table) return &known;
  }
  return nullptr;
}

std::string fieldList(const std::vector<std::string>& fields) {
  std::string list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + fields[i];
  }
  return list;
}

std::string lineOf(const toml::node& node) {
  return "line " + std::to_string(node.source().begin.line) + ": ";
}

const toml::node* fieldNamed(const toml::table& row, std::string_view field) {
  for (const auto& [key, value] : row) {
    if (engine::equalsIgnoringAsciiCase(key.str(), field)) return &value;
  }
  return nullptr;
}

// A site option's value is checked where it is written, so that a refusal names its line; only
// the first row of an option counts, as in a database.
void checkSiteOption(const toml::table& row, std::vector<std::string_view>& seen) {
  const toml::node* id = fieldNamed(row, schema::kId);
  const toml::node* content = fieldNamed(row, schema::kContent);
  if (id == nullptr || !id->is_string() || content == nullptr || !content->is_string()) return;
  const engine::SiteOptionInfo* option = engine::findSiteOption(id->as_string()->get());
  if (option == nullptr || std::ranges::find(seen, option->id) != seen.end()) return;
  seen.push_back(option->id);
  engine::SiteOptions scratch;
  try {
    engine::setSiteOption(scratch, option->id, content->as_string()->get());
  } catch (const Error& e) {
    throw Error(lineOf(*content) + e.what());
  }
}

TableRows tableFromToml(std::string_view name, const toml::node* node,
                        std::span<const TableRows> knownFields) {
  TableRows table;
  table.table = name;
  if (node == nullptr) return table;
  const toml::array* rows = node->as_array();
  if (rows == nullptr || !rows->is_array_of_tables()) {
    throw Error(lineOf(*node) + std::string(name) + " must be a list of [[" + std::string(name) +
                "]] entries");
  }
  const TableRows* known = fieldsOf(knownFields, name);
  if (known != nullptr) table.columns = known->columns;
  std::vector<std::string_view> seen;  // the site options of earlier rows
  for (const toml::node& rowNode : *rows) {
    std::vector<StoredValue>& row = table.rows.emplace_back(table.columns.size());
    std::vector<bool> given(table.columns.size());
    const std::size_t rowNumber = table.rows.size();
    for (const auto& [key, value] : *rowNode.as_table()) {
      std::size_t column = 0;
      // A lambda may not capture a structured binding in every compiler the project builds with.
      const std::string_view keyText = key.str();
      const auto sameField = [&](const std::string& field) {
        return known != nullptr ? engine::equalsIgnoringAsciiCase(field, keyText)
                                : field == keyText;
      };
      while (column < table.columns.size() && !sameField(table.columns[column])) ++column;
      if (column == table.columns.size()) {
        if (known != nullptr) {
          throw Error(lineOf(value) + std::string(name) + " row " + std::to_string(rowNumber) +
                      " has no field \"" + std::string(key.str()) + "\" (its fields are " +
                      fieldList(known->columns) + ")");
        }
        table.columns.emplace_back(key.str());
        given.push_back(false);
        for (std::vector<StoredValue>& earlier : table.rows) earlier.resize(table.columns.size());
      }
      if (given[column]) {
        throw Error(lineOf(value) + where(name, rowNumber, table.columns[column]) +
                    " is given twice");
      }
      given[column] = true;
      row[column] = storedValue(value, name, rowNumber, key.str());
    }
    if (known != nullptr && name == schema::kGlobalDefs) checkSiteOption(*rowNode.as_table(), seen);
  }
  return table;
}

// A file descriptor that closes with its owner.
class ReadFd {
 public:
  explicit ReadFd(int fd) : m_fd(fd) {}
  ~ReadFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  [[nodiscard]] int get() const { return m_fd; }

 private:
  int m_fd;
};

// Rules text is small: a file past this is a mistake (a log, a device), and reading it whole
// would cost memory for nothing.
constexpr std::size_t kMaxRulesFileBytes = 16u << 20;

std::string readTextFile(const fs::path& file) {
  const std::string context = "cannot read rules file " + inQuotes(file) + ": ";
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const ReadFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) throw Error(context + "no such file");
    throw Error(context + "it cannot be opened");
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw Error(context + "it cannot be opened");
  if (S_ISDIR(status.st_mode)) throw Error(context + "it is a folder");
  if (!S_ISREG(status.st_mode)) throw Error(context + "it is not a regular file");
  std::string text;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(context + "the read failed");
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > kMaxRulesFileBytes) {
      throw Error(context + "it is larger than " + std::to_string(kMaxRulesFileBytes >> 20) +
                  " MB, more than rules text takes");
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Swapped arguments must not turn a rules database into text. Only a regular file is read: the
// caller has looked at the name without following a link, and the open neither follows one put
// there since nor waits on a FIFO.
bool isSqliteDatabase(const fs::path& file) {
  const ReadFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::array<char, kSqliteHeader.size()> head{};
  return ::pread(fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         std::string_view(head.data(), head.size()) == kSqliteHeader;
}

// Put before the rows of an exported file, so that the text explains itself to whoever opens it
// in an editor; an import reads comments as nothing.
constexpr std::string_view kExportHeader =
    R"(# Loomwick rules as TOML text: one [[Table]] entry per row of the rules database, rows in
# table order, a field without a value left out. Import it into a database with
#   loomwick-cli --import-rules FILE.toml DB
# or run from it as it is with --rules FILE.toml. Table and field names ignore letter case.
#
# [[GlobalDefs]]   ID = the name of a setting, Content = its value.
#   EndofLine      ends every non-blank line of a page.
#   Header, Footer open and close every page and the index page.
#   IndexPageName  the index page's file name.
#   The other IDs are site options (loomwick-cli --help lists their values); a missing one keeps
#   the classic behaviour:
)";
constexpr std::string_view kExportHeaderTables =
    R"(#
# [[FileTypes]]    How the files of one type become pages.
#   Identifier     the type's key: the file name after its first "." in upper case (TXT), the
#                  whole name for a name without one (README), or a pattern with * and ?
#                  (*.txt) tried on the whole name when no key fits.
#   Description    a note for people; the pages do not use it.
#   'Title Line'   the number of the line that holds the page's title (0: none).
#   'End of Line'  kept for other tools; the pages use GlobalDefs' EndofLine.
#   BeginSection, EndSection   written after the Header and before the Footer of each page.
#   GroupID        the Groups row whose heading the index lists these pages under.
#
# [[Groups]]       GroupID names the group; Header and Footer surround its part of the index.
#
# [[Constraints]]  The text rules, run in table order on every line of a page.
#   FileType       the Identifier of the file types it applies to (letter case counts), or
#                  GEN for every file.
#   Type           1 search and replace, 2 remove blocks, 3 replace formatting, 4 header line.
#   'Search String'    the text to find (1), the begin marker (2, 3), the whole line (4).
#   'Replace String'   the replacement (1, 4), the end marker or (EOL) for the line's end (2, 3).
#   RFirst, RLast  with Type 3: what takes the place of the begin and the end marker.
#   CaseSensitive  1: letter case counts in the search; 0: it does not.

)";

// The header with the site options listed from the engine's own table, so that it names every
// option there is.
std::string exportHeader() {
  std::string header(kExportHeader);
  std::string line = "#  ";
  for (const engine::SiteOptionInfo& option : engine::kSiteOptions) {
    if (line.size() + option.id.size() + 1 > 99) {
      header += line + '\n';
      line = "#  ";
    }
    line += ' ';
    line += option.id;
  }
  return header + line + '\n' + std::string(kExportHeaderTables);
}

std::string exportText(const fs::path& database, const std::string& target) {
  const std::vector<TableRows> tables = readTables(database);
  try {
    return exportHeader() + rulesTomlText(tables);
  } catch (const Error& e) {
    throw Error("cannot export rules database " + inQuotes(database) + " to " + target + ": " +
                e.what() + "; nothing was written");
  }
}

std::vector<TableRows> readRulesTomlFile(const fs::path& file,
                                         std::span<const TableRows> knownFields) {
  return parseRulesToml(readTextFile(file), file, knownFields);
}

}  // namespace

std::string rulesTomlText(const std::vector<TableRows>& tables) {
  std::string text;
  for (const TableRows& table : tables) {
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      if (!text.empty()) text += '\n';
      text += "[[" + table.table + "]]\n";
      for (std::size_t column = 0; column < table.columns.size(); ++column) {
        if (!engine::isValidUtf8(table.columns[column])) {
          throw Error(table.table + " has a field whose name is not valid UTF-8");
        }
        text += fieldLine(table, row, column);
      }
    }
  }
  return text;
}

std::vector<TableRows> parseRulesToml(std::string_view text, const fs::path& shownAs,
                                      std::span<const TableRows> knownFields) {
  const std::string context = "cannot read rules file " + inQuotes(shownAs) + ": ";
  toml::table root;
  try {
    root = toml::parse(text, shownAs.string());
  } catch (const toml::parse_error& e) {
    const std::string where =
        "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    throw TomlSyntaxError(context + where, where);
  }
  for (const auto& [key, node] : root) {
    bool known = false;
    for (const std::string_view table : kTables) known = known || key.str() == table;
    if (!known) {
      throw Error(context + "line " + std::to_string(node.source().begin.line) +
                  ": there is no table " + std::string(key.str()) +
                  " (the tables are GlobalDefs, FileTypes, Groups and Constraints)");
    }
  }
  std::vector<TableRows> tables;
  try {
    for (const std::string_view table : kTables) {
      tables.push_back(tableFromToml(table, root.get(table), knownFields));
    }
  } catch (const Error& e) {
    throw Error(context + e.what());
  }
  return tables;
}

bool exportRulesToml(const fs::path& database, const fs::path& file, ExistingFile existing) {
  const auto refuse = [&file](const std::string& why) {
    return Error("cannot export rules to " + inQuotes(file) + ": " + why + "; nothing was written");
  };
  // Looked at without following a link: writing through a device node or a link to
  // /proc/self/fd/1 would send the text where the user did not mean it, and reading one can wait
  // for ever.
  struct stat status {};
  const bool exists = ::lstat(file.c_str(), &status) == 0;
  if (exists) {
    if (S_ISDIR(status.st_mode)) throw refuse("it is a folder");
    if (!S_ISREG(status.st_mode)) throw refuse("it is not a regular file");
    if (existing == ExistingFile::Keep) return false;
    if (isSqliteDatabase(file)) {
      throw refuse("it is an SQLite database, which an export would overwrite");
    }
  }
  const std::string text = exportText(database, inQuotes(file));
  // With Keep, a file that appeared since the look is kept as well.
  return engine::writeFileAtomically(file, text, existing);
}

std::string exportedRulesToml(const fs::path& database) {
  return exportText(database, "standard output");
}

void importRulesToml(const fs::path& file, const fs::path& database) {
  const std::string context = "cannot import rules file " + inQuotes(file) + ": ";
  // An existing database takes the fields its tables have, those of other tools included.
  std::vector<TableRows> knownFields;
  std::error_code ec;
  try {
    knownFields = fs::symlink_status(database, ec).type() == fs::file_type::not_found
                      ? rulesTableFields()
                      : readTables(database);
  } catch (const Error& e) {
    throw Error(context + e.what());
  }
  const std::vector<TableRows> tables = readRulesTomlFile(file, knownFields);
  try {
    replaceTables(database, tables);
  } catch (const Error& e) {
    throw Error(context + e.what());
  }
}

engine::Rules loadRulesToml(const fs::path& file) {
  // Its messages name the rules file themselves.
  return rulesFromTables(readRulesTomlFile(file, rulesTableFields()), file);
}

}  // namespace loomwick::store
