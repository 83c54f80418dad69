#include "loomwick/engine/file_type_tally.h"

#include "loomwick/engine/text.h"

namespace loomwick::engine {

void FileTypeTally::add(const FileTypeMatch& type) {
  // A folder may hold thousands of kinds (numbered logs: "syslog.1", "syslog.2", ...), so the
  // kinds met are looked up, not searched.
  if (type.row != nullptr) {
    if (m_rowsMet.insert(type.row).second) m_rows.push_back(type.row);
    return;
  }
  const auto [at, isNew] = m_untypedAt.try_emplace(type.key, m_untyped.size());
  if (isNew) m_untyped.push_back({type.key, 0});
  ++m_untyped[at->second].files;
}

std::vector<std::string> FileTypeTally::warnings(const Rules& rules) const {
  std::vector<std::string> warnings;
  for (const FileType* row : m_rows) {
    if (row->groupId.empty() || rules.findGroup(row->groupId) != nullptr) continue;
    warnings.push_back("the file type " + inQuotes(row->identifier) + " names the group " +
                       inQuotes(row->groupId) +
                       ", which has no Groups row; its pages are listed under an empty group "
                       "header");
  }
  for (const Untyped& untyped : m_untyped) {
    warnings.push_back(untyped.files == 1
                           ? "1 file of type " + inQuotes(untyped.key) +
                                 " has no file type; it is listed under no group"
                           : groupedNumber(untyped.files) + " files of type " +
                                 inQuotes(untyped.key) +
                                 " have no file type; they are listed under no group");
  }
  return warnings;
}

}  // namespace loomwick::engine
