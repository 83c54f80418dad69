#include "loomwick/store/rules_toml.h"

#include <toml++/toml.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "loomwick/engine/encoding.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/file_writer.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/schema.h"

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

TableRows tableFromToml(std::string_view name, const toml::node* node) {
  TableRows table;
  table.table = name;
  if (node == nullptr) return table;
  const toml::array* rows = node->as_array();
  if (rows == nullptr || !rows->is_array_of_tables()) {
    throw Error("line " + std::to_string(node->source().begin.line) + ": " + std::string(name) +
                " must be a list of [[" + std::string(name) + "]] entries");
  }
  for (const toml::node& rowNode : *rows) {
    std::vector<StoredValue>& row = table.rows.emplace_back(table.columns.size());
    for (const auto& [key, value] : *rowNode.as_table()) {
      std::size_t column = 0;
      while (column < table.columns.size() && table.columns[column] != key.str()) ++column;
      if (column == table.columns.size()) {
        table.columns.emplace_back(key.str());
        for (std::vector<StoredValue>& earlier : table.rows) earlier.resize(table.columns.size());
      }
      row[column] = storedValue(value, name, table.rows.size(), key.str());
    }
  }
  return table;
}

std::string readTextFile(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (!fs::exists(status))
    throw Error("cannot read rules file " + inQuotes(file) + ": no such file");
  if (fs::is_directory(status)) {
    throw Error("cannot read rules file " + inQuotes(file) + ": it is a folder");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    throw Error("cannot read rules file " + inQuotes(file) + ": it cannot be opened");
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error("cannot read rules file " + inQuotes(file) + ": the read failed");
  return text;
}

// Swapped arguments must not turn a rules database into text.
bool isSqliteDatabase(const fs::path& file) {
  constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  std::ifstream in(file, std::ios::binary);
  std::string head(kMagic.size(), '\0');
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kMagic;
}

std::vector<TableRows> readRulesTomlFile(const fs::path& file) {
  return parseRulesToml(readTextFile(file), file);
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

std::vector<TableRows> parseRulesToml(std::string_view text, const fs::path& shownAs) {
  const std::string context = "cannot read rules file " + inQuotes(shownAs) + ": ";
  toml::table root;
  try {
    root = toml::parse(text, shownAs.string());
  } catch (const toml::parse_error& e) {
    throw Error(context + "line " + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description()));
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
      tables.push_back(tableFromToml(table, root.get(table)));
    }
  } catch (const Error& e) {
    throw Error(context + e.what());
  }
  return tables;
}

void exportRulesToml(const fs::path& database, const fs::path& file) {
  if (isSqliteDatabase(file)) {
    throw Error("cannot export rules to " + inQuotes(file) +
                ": it is an SQLite database, which an export would overwrite; nothing was written");
  }
  const std::vector<TableRows> tables = readTables(database);
  std::string text;
  try {
    text = rulesTomlText(tables);
  } catch (const Error& e) {
    throw Error("cannot export rules database " + inQuotes(database) + " to " + inQuotes(file) +
                ": " + e.what() + "; nothing was written");
  }
  engine::AtomicFileWriter writer(file);
  writer.append(text);
  writer.commit();
}

void importRulesToml(const fs::path& file, const fs::path& database) {
  const std::vector<TableRows> tables = readRulesTomlFile(file);
  try {
    replaceTables(database, tables);
  } catch (const Error& e) {
    throw Error("cannot import rules file " + inQuotes(file) + ": " + e.what());
  }
}

engine::Rules loadRulesToml(const fs::path& file) {
  const std::vector<TableRows> tables = readRulesTomlFile(file);
  try {
    return rulesFromTables(tables, file);
  } catch (const Error& e) {
    throw Error("cannot read rules file " + inQuotes(file) + ": " + e.what());
  }
}

}  // namespace loomwick::store
