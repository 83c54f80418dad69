#include "loomwick/store/rules_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_toml.h"
#include "sqlite_connection.h"
#include "toml_syntax.h"

namespace loomwick::store {
namespace {

namespace fs = std::filesystem;

bool hasTomlName(const fs::path& path) {
  return engine::equalsIgnoringAsciiCase(path.extension().string(), ".toml");
}

// The first bytes of a regular file, empty for an empty one; nothing for what is no regular file
// or cannot be read, which is left to the reader chosen by name to report. Opened so that a FIFO
// is not waited on.
std::optional<std::string> headOf(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> head;
  struct stat status {};
  std::array<char, 20> bytes{};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got >= 0) head.emplace(bytes.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return head;
}

}  // namespace

RulesFormat rulesFormatOf(const fs::path& path) {
  const std::optional<std::string> head = headOf(path);
  if (!head || head->empty()) return hasTomlName(path) ? RulesFormat::Text : RulesFormat::Database;
  return startsAsDatabaseFile(*head) ? RulesFormat::Database : RulesFormat::Text;
}

engine::Rules loadRulesFrom(const fs::path& path) {
  if (rulesFormatOf(path) == RulesFormat::Database) return loadRules(path);
  try {
    return loadRulesToml(path);
  } catch (const TomlSyntaxError& e) {
    // A ".toml" name says what the file was meant to be, so its own message is the one to show.
    if (hasTomlName(path)) throw;
    throw Error("cannot read rules file " + engine::inQuotes(path) +
                ": it is neither an SQLite rules database nor TOML text (as TOML, " + e.where() +
                ")");
  }
}

}  // namespace loomwick::store
