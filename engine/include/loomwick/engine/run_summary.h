#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "loomwick/engine/rules.h"

// What a front end tells the user about a finished run.
namespace loomwick::engine {

// 6675 as "6,675".
[[nodiscard]] std::string groupedNumber(std::uint64_t number);

// What is on disk: "427 files converted into 217 pages (210 replaced by a later file with the
// same page name; set PageNames to full to give each file its own page)"; without clashes
// "3 files converted into 3 pages".
[[nodiscard]] std::string filesConvertedText(std::size_t files, std::size_t replaced);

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
