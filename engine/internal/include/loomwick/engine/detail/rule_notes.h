#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "loomwick/engine/rules.h"

// What a run says of its Constraints rows as a whole, once per run: the rows no file can meet,
// and the rows that changed no line.
namespace loomwick::engine {

// A row as rule messages name it: "constraint row 4 (FileType 'TXT', Type 1 SearchAndReplace,
// search text '&')".
[[nodiscard]] std::string ruleDescription(const Constraint& row);

// The rows whose FileType can never name a file's type: no FileTypes Identifier (in upper case,
// as a file's key is, or the pattern itself) and not "GEN". A file whose name ending has no
// FileTypes row still takes the rows of its key, so each file of the run is shown to it and the
// rows that name its key are no longer counted.
class UnreachableRules {
 public:
  explicit UnreachableRules(const Rules& rules);
  void sawFile(const FileTypeMatch& type);
  // One warning per row left, in table order: what it holds, why it applies to no file and what
  // it likely meant.
  [[nodiscard]] std::vector<std::string> warnings() const;

 private:
  std::vector<std::string> m_known;  // what a FileType may hold to meet a typed file
  std::vector<const Constraint*> m_rows;
  std::unordered_set<std::string> m_untypedKeys;  // met in the run, for what a row likely meant
};

// Which rows of the rules changed a line, shared by the converters of a run on any thread. A flag
// is written once, by the row's first change, and only read after: no lock, and the cache line
// is not passed between cores for every line.
class RuleChanges {
 public:
  explicit RuleChanges(const Rules& rules)
      : m_first(rules.constraints.data()), m_changed(rules.constraints.size()) {}
  [[nodiscard]] bool changed(const Constraint& row) const {
    return m_changed[index(row)].load(std::memory_order_relaxed);
  }
  void setChanged(const Constraint& row) {
    m_changed[index(row)].store(true, std::memory_order_relaxed);
  }
  // A notice per row of a known Type that changed no line, in table order; `converted` is how many
  // files were converted, `reused` how many pages were taken as they were without converting their
  // files.
  [[nodiscard]] std::vector<std::string> unchangedNotices(const Rules& rules, std::size_t converted,
                                                          std::size_t reused) const;

 private:
  [[nodiscard]] std::size_t index(const Constraint& row) const {
    return static_cast<std::size_t>(&row - m_first);
  }
  const Constraint* m_first;
  std::vector<std::atomic<bool>> m_changed;
};

}  // namespace loomwick::engine
