#pragma once

#include <string>
#include <utility>

#include "loomwick/engine/error.h"

namespace loomwick::store {

// Text that is no TOML at all, as against TOML holding something rules may not: a file under a
// name that promises nothing may then be something else altogether.
class TomlSyntaxError : public Error {
 public:
  TomlSyntaxError(const std::string& message, std::string where)
      : Error(message), m_where(std::move(where)) {}
  // The line and what is wrong there.
  [[nodiscard]] const std::string& where() const { return m_where; }

 private:
  std::string m_where;
};

}  // namespace loomwick::store
