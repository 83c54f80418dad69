#pragma once

#include <filesystem>

#include "loomwick/engine/rules.h"

// Rules kept either way: in an SQLite rules database (rules_database.h) or as TOML text
// (rules_toml.h). A file is told by what it holds, not by its name, so that a rules file named
// for one way and holding the other still works in both programs.
namespace loomwick::store {

enum class RulesFormat {
  Database,  // an SQLite rules database: read and written in place
  Text,      // TOML text: read only, since writing it back would lose its comments and layout
};

// What `path` holds: a database when it starts as SQLite's (or Microsoft Access's) files do, else
// text. A file that cannot be looked into (missing, a folder, empty) goes by its name: text when
// it ends in ".toml", letter case aside. Never throws.
[[nodiscard]] RulesFormat rulesFormatOf(const std::filesystem::path& path);

// The rules `path` holds, read as loadRules or loadRulesToml reads them (with their messages). A
// file that is neither a database nor TOML text, under a name that does not end in ".toml", is
// refused as neither.
[[nodiscard]] engine::Rules loadRulesFrom(const std::filesystem::path& path);

}  // namespace loomwick::store
