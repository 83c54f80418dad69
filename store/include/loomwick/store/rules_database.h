#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "loomwick/engine/rules.h"

// Access to the rules database, an SQLite 3 file holding the tables GlobalDefs, FileTypes, Groups
// and Constraints. Every call opens the file, works and closes it again, so a change stored by one
// caller is seen by the next. Every function throws loomwick::Error with a message naming the
// file and what is wrong. Thread-safe in the sense that calls share nothing.
namespace loomwick::store {

// The database beside the program: programFolder / "loomwick.mdb".
[[nodiscard]] std::filesystem::path defaultRulesPath(const std::filesystem::path& programFolder);

// The user's own rules database, the one both programs take under --user-rules: "loomwick.mdb" in
// the folder "Loomwick" of the user's data folder ($XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share). Empty when the environment names neither.
[[nodiscard]] std::filesystem::path userRulesPath();

// The rules database a program uses when none is named: the one beside the program when it is
// there, else the user's own when that is there; when neither is, the one beside the program if
// its folder can be written, else (an installed program) the user's own, to be made there.
[[nodiscard]] std::filesystem::path findRulesDatabase(const std::filesystem::path& programFolder);

// Reads the four tables as one consistent snapshot, rows in insertion order, with the site
// options of GlobalDefs. Never creates the file. Fails when the file is missing, is not SQLite,
// lacks a table or a field, stays locked, or gives a site option a value it does not take.
[[nodiscard]] engine::Rules loadRules(const std::filesystem::path& path);

enum class RulesContents {
  Plain,    // the four tables and the four GlobalDefs rows at their defaults
  Starter,  // besides those: site options, pattern file types and groups for an ordinary folder
};

// Creates a new database with the four tables and the rows `contents` names. Refuses to overwrite
// an existing file.
void createRulesDatabase(const std::filesystem::path& path,
                         RulesContents contents = RulesContents::Plain);

// The four GlobalDefs contents; a missing row reads as empty text.
[[nodiscard]] engine::Settings readGlobalSettings(const std::filesystem::path& path);

// Stores the four settings, each with the spaces at both ends removed (line breaks stay).
// A missing row is added.
void saveGlobalSettings(const std::filesystem::path& path, const engine::Settings& settings);

// One new Constraints row, every field set as given (texts unchanged).
struct NewConstraint {
  std::string searchString;
  std::string replaceString;
  engine::ConstraintKind kind = engine::ConstraintKind::SearchAndReplace;
  std::string rFirst;
  std::string rLast;
  bool caseSensitive = false;
  std::string fileType;
};
void addConstraint(const std::filesystem::path& path, const NewConstraint& constraint);

// The rows of the four tables as stored, for moving them to and from other forms whole. Values
// keep the kind SQLite stored them as; BLOB bytes stay apart from text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};
using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

struct TableRows {
  std::string table;
  std::vector<std::string> columns;            // field names
  std::vector<std::vector<StoredValue>> rows;  // in table order; value i belongs to columns[i]
  bool operator==(const TableRows&) const = default;
};

// GlobalDefs, FileTypes, Groups and Constraints in that order, each with every field it has (the
// fields Loomwick knows named as in schema.h), in one read transaction. Fails as loadRules does.
[[nodiscard]] std::vector<TableRows> readTables(const std::filesystem::path& path);

// Makes each table of `tables` hold exactly the rows given (a field a row lacks holds no value).
// An existing database changes in one transaction, all or nothing; a missing one is built under a
// temporary name and appears whole. Fails when a table lacks a field given.
void replaceTables(const std::filesystem::path& path, const std::vector<TableRows>& tables);

// The four tables with the fields a new rules database gives them, and no rows.
[[nodiscard]] std::vector<TableRows> rulesTableFields();

// The snapshot a database holding `tables` gives, read as loadRules reads one; nothing is written.
// `shownAs` names the source in messages.
[[nodiscard]] engine::Rules rulesFromTables(const std::vector<TableRows>& tables,
                                            const std::filesystem::path& shownAs);

}  // namespace loomwick::store
