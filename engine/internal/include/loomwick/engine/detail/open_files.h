#pragma once

#include <cstddef>

#include "loomwick/engine/files.h"

namespace loomwick::engine {

// How many more files the process may open now (0 when it is at its limit).
[[nodiscard]] std::size_t openFileHeadroom();

}  // namespace loomwick::engine
