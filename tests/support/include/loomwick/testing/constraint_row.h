#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "loomwick/engine/rules.h"

namespace loomwick::testing {

// A Constraints row as tests write one, its texts in the order of the table's columns; front and
// back default to one space, as the rows of the example rules hold.
inline engine::Constraint constraintRow(std::string fileType, std::optional<std::int64_t> type,
                                        std::string search, std::string replace,
                                        std::string front = " ", std::string back = " ",
                                        bool caseSensitive = true) {
  engine::Constraint row;
  row.fileType = std::move(fileType);
  row.type = type;
  row.searchString = std::move(search);
  row.replaceString = std::move(replace);
  row.rFirst = std::move(front);
  row.rLast = std::move(back);
  row.caseSensitive = caseSensitive;
  return row;
}

}  // namespace loomwick::testing
