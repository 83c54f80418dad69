#include "loomwick/engine/detail/file_type_tally.h"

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
  // Each says how to end it, since under --strict it fails every run: rules without FileTypes
  // rows (a plain new database) warn of every kind of file.
  for (const Untyped& untyped : m_untyped) {
    const bool one = untyped.files == 1;
    std::string warning =
        (one ? "1 file of type " : groupedNumber(untyped.files) + " files of type ") +
        inQuotes(untyped.key) +
        (one ? " has no file type; it is listed under no group"
             : " have no file type; they are listed under no group") +
        " (a FileTypes row with Identifier " + inQuotes(untyped.key) +
        (one ? " gives it one" : " gives them one");
    if (rules.fileTypes.empty() && &untyped == &m_untyped.back()) {
      warning += "; rules made with --init-rules FILE --starter have rows for common kinds";
    }
    warnings.push_back(warning + ")");
  }
  return warnings;
}

}  // namespace loomwick::engine
