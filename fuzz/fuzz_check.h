#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A failed property must stop the fuzzer with a crash so that libFuzzer keeps the input; assert()
// would vanish in builds with NDEBUG.
namespace loomwick::fuzz {

[[noreturn]] inline void propertyFailed(const char* expression, const char* file, int line,
                                        std::string_view note) {
  std::fprintf(stderr,
               "%s:%d: property failed: %s (%.*s)\n",
               file,
               line,
               expression,
               static_cast<int>(note.size()),
               note.data());
  std::abort();
}

}  // namespace loomwick::fuzz

#define FUZZ_CHECK(condition, note)                                                           \
  do {                                                                                        \
    if (!(condition)) ::loomwick::fuzz::propertyFailed(#condition, __FILE__, __LINE__, note); \
  } while (false)
