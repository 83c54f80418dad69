#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "loomwick/engine/rules.h"

namespace loomwick::engine {

// Counts the file types of a run's pages, for the warnings the user sees once per run: a file
// type that names a group with no Groups row, and files that have no file type.
class FileTypeTally {
 public:
  void add(const FileTypeMatch& type);
  // The warnings, in the order the file types were first met.
  [[nodiscard]] std::vector<std::string> warnings(const Rules& rules) const;

 private:
  struct Untyped {
    std::string key;
    std::size_t files = 0;
  };
  std::vector<const FileType*> m_rows;  // distinct rows met, in the order met
  std::unordered_set<const FileType*> m_rowsMet;
  std::vector<Untyped> m_untyped;                            // in the order met
  std::unordered_map<std::string, std::size_t> m_untypedAt;  // key -> index in m_untyped
};

}  // namespace loomwick::engine
