#pragma once

#include <stdexcept>
#include <string>

namespace loomwick {

// Thrown when an operation cannot go on. The message names the thing and the reason, in lower
// case, for example: cannot open rules database 'x.mdb': file does not exist.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace loomwick
