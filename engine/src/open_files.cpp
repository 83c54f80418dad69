/*
 * Lets the process use descriptors up to its hard limit, and estimates how many more it may open:
 * the soft limit less the descriptors listed under /proc/self/fd.
 */
#include "loomwick/engine/detail/open_files.h"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>

namespace loomwick::engine {

namespace {

// Assumed open when the process's open files cannot be counted.
constexpr std::size_t kAssumedOpen = 64;

std::size_t countOpenFiles() {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  // A listing that fails or counts nothing falls back to kAssumedOpen.
  return error || count == 0 ? kAssumedOpen : count;
}

}  // namespace

void raiseOpenFileLimit() {
  rlimit limit{};
  // Leaves the limits alone when they cannot be read or the soft limit already equals the hard
  // one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t openFileHeadroom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // An unlimited soft limit reports half of SIZE_MAX.
  if (limit.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1) / 2;
  const std::size_t open = countOpenFiles();
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  // E.g. limit 1024 with 100 open gives 924; more open than allowed gives 0.
  return allowed > open ? allowed - open : 0;
}

}  // namespace loomwick::engine
