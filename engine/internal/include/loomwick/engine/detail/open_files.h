#pragma once

#include <cstddef>

namespace loomwick::engine {

// Raises the process's soft limit of open files to its hard limit, so that a run with many jobs
// is not held to a default meant for programs that open a few files.
void raiseOpenFileLimit();

// How many more files the process may open now (0 when it is at its limit).
[[nodiscard]] std::size_t openFileHeadroom();

}  // namespace loomwick::engine
