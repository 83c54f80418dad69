#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/files.h"
#include "loomwick/engine/rules.h"
#include "loomwick/store/rules_database.h"

// The rules database as TOML text, for keeping rules in version control: one [[Table]] entry per
// row, tables in the order GlobalDefs, FileTypes, Groups, Constraints and rows in table order,
// fields in the table's order, a field without a value left out. Integers stay integers and
// texts stay texts, so that export, import and export again give the same text. Every function
// throws loomwick::Error naming the file and what is wrong.
namespace loomwick::store {

// The TOML text of `tables`. Refuses a text that is not valid UTF-8, or binary data, naming the
// table, the 1-based row and the field.
[[nodiscard]] std::string rulesTomlText(const std::vector<TableRows>& tables);

// The four tables `text` describes; a table it leaves out has no rows. `shownAs` names the source
// in messages. A table of `knownFields` takes only its fields (letter case aside, spelt as there,
// each once a row), and the message of one it does not take names the line; a table that
// `knownFields` leaves out takes any field.
[[nodiscard]] std::vector<TableRows> parseRulesToml(std::string_view text,
                                                    const std::filesystem::path& shownAs,
                                                    std::span<const TableRows> knownFields = {});

// What exportRulesToml does where a file already has the target's name.
using engine::ExistingFile;

// Writes the tables of the database at `database` to `file` through a temporary file renamed into
// place, so that the file is written whole or not at all. A regular file there is replaced only
// with ExistingFile::Replace: false, nothing written, when it is kept. Anything else there (a
// folder, a link, a device, a FIFO) is refused, never opened or read; so is an SQLite database,
// which swapped arguments would otherwise turn into text.
[[nodiscard]] bool exportRulesToml(const std::filesystem::path& database,
                                   const std::filesystem::path& file, ExistingFile existing);

// The TOML text of the database at `database`, for a front end to write where it likes.
[[nodiscard]] std::string exportedRulesToml(const std::filesystem::path& database);

// Makes the database at `database` hold exactly the rows of `file` (see replaceTables). The file
// must be a regular one of at most 16 MB, and may hold only the fields the database's tables have
// (a new database's, when there is none yet).
void importRulesToml(const std::filesystem::path& file, const std::filesystem::path& database);

// The snapshot a database imported from `file` would give, without writing anything.
[[nodiscard]] engine::Rules loadRulesToml(const std::filesystem::path& file);

}  // namespace loomwick::store
