#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "loomwick/engine/rules.h"

// Access to the rules database, an SQLite 3 file holding the tables GlobalDefs, FileTypes, Groups
// and Constraints. Every call opens the file, works and closes it again, so a change stored by one
// caller is seen by the next. Every function throws loomwick::Error with a message naming the
// file and what is wrong. Thread-safe in the sense that calls share nothing.
namespace loomwick::store {

// The database beside the program: programFolder / "loomwick.mdb".
[[nodiscard]] std::filesystem::path defaultRulesPath(const std::filesystem::path& programFolder);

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
  std::int64_t type = 1;
  std::string rFirst;
  std::string rLast;
  bool caseSensitive = false;
  std::string fileType;
};
void addConstraint(const std::filesystem::path& path, const NewConstraint& constraint);

}  // namespace loomwick::store
