/*
 * Turns constraint rows into readable descriptions and finds rows that can reach no file.
 * UnreachableRules is built from the rules, takes each listed file through sawFile, and is then
 * asked for warnings(), in that order. Rows are held as pointers into the rules' constraints, so
 * those rules must outlive it unchanged. RuleChanges::unchangedNotices separately reports rows of
 * a known kind that changed no line.
 */
#include "loomwick/engine/detail/rule_notes.h"

#include <algorithm>
#include <string_view>

#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/preview.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

// Always counted as a known file type, so a row whose FileType is exactly "GEN" is never reported
// as unreachable.
constexpr std::string_view kGeneralFileType = "GEN";

// Uses the most specific wording the row allows: number and kind name when the kind is known, the
// number alone, the quoted raw text, or "no Type".
std::string typeDescription(const Constraint& row) {
  if (const std::optional<ConstraintKind> kind = constraintKindOf(row.type)) {
    return "Type " + std::to_string(*row.type) + " " + std::string(constraintKindName(*kind));
  }
  if (row.type) return "Type " + std::to_string(*row.type);
  if (!row.typeText.empty()) return "Type " + inQuotes(row.typeText);
  return "no Type";
}

}  // namespace

std::string ruleDescription(const Constraint& row) {
  return "constraint row " + std::to_string(row.rowNumber) + " (" +
         (row.fileType ? "FileType " + inQuotes(*row.fileType) : std::string("no FileType")) +
         ", " + typeDescription(row) + ", search text " + inQuotes(row.searchString) + ")";
}

UnreachableRules::UnreachableRules(const Rules& rules) {
  m_known.emplace_back(kGeneralFileType);
  for (const FileType& type : rules.fileTypes) {
    // A file found by its key takes the rows of its key, which is upper case; one found by a
    // pattern takes the rows of the pattern as written.
    if (type.identifier.empty()) continue;
    m_known.push_back(isFileTypePattern(type.identifier) ? type.identifier
                                                         : asciiUpper(type.identifier));
  }
  // A row starts out unreachable when its FileType is missing, empty or matches no known
  // identifier exactly (letter case included); sawFile may then clear it.
  for (const Constraint& row : rules.constraints) {
    if (!row.fileType || row.fileType->empty() ||
        std::ranges::find(m_known, *row.fileType) == m_known.end()) {
      m_rows.push_back(&row);
    }
  }
}

void UnreachableRules::sawFile(const FileTypeMatch& type) {
  // With no candidate rows left there is nothing to clear, and warnings() returns nothing, so keys
  // need not be collected either.
  if (m_rows.empty()) return;
  // A key with no FileTypes row is kept only as a spelling suggestion for warnings().
  if (type.row == nullptr && !type.key.empty()) m_untypedKeys.insert(type.key);
  // Exact comparison with the file's ruleKey: a row naming "txt" is not reached by a file whose
  // ruleKey is "TXT".
  std::erase_if(m_rows, [&type](const Constraint* row) {
    return row->fileType && !row->fileType->empty() && *row->fileType == type.ruleKey;
  });
}

std::vector<std::string> UnreachableRules::warnings() const {
  std::vector<std::string> warnings;
  if (m_rows.empty()) return warnings;
  // Known identifiers come first, in rules order, then the keys met in the run; the views stay
  // valid while this object is unchanged.
  std::vector<std::string_view> candidates(m_known.begin(), m_known.end());
  candidates.insert(candidates.end(), m_untypedKeys.begin(), m_untypedKeys.end());
  // Keys met in the run come in no set order: sorted, so that the nearest of equals is always
  // the same one.
  std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(m_known.size()), candidates.end());
  for (const Constraint* row : m_rows) {
    std::string warning = "constraint row " + std::to_string(row->rowNumber);
    // Neither an empty nor a missing FileType can equal a ruleKey, so such a row is reported with
    // the hint to use 'GEN'.
    if (!row->fileType || row->fileType->empty()) {
      warnings.push_back(warning +
                         " has no FileType, so it applies to no file (FileType 'GEN' applies a "
                         "row to every file)");
      continue;
    }
    const std::string& fileType = *row->fileType;
    warning += " has FileType " + inQuotes(fileType);
    const std::string_view nearest = nearestOf(fileType, candidates);
    // A letter-case slip, such as "txt" against the known "TXT", gets the case explanation rather
    // than the "names no file type" one.
    if (!nearest.empty() && equalsIgnoringAsciiCase(fileType, nearest)) {
      // A pattern is named as written; any other file type by its key, which is upper case.
      warnings.push_back(warning +
                         ", so it applies to no file: FileType is compared letter case included" +
                         (isFileTypePattern(nearest) ? "" : ", and file types are upper case") +
                         " (did you mean " + inQuotes(std::string(nearest)) + "?)");
      continue;
    }
    warning += ", which names no file type and is not 'GEN', so it applies to no file";
    // With no suggestion, the advice offers the upper-cased name as a FileTypes Identifier.
    if (nearest.empty()) {
      warnings.push_back(warning + " (a FileTypes row with Identifier " +
                         inQuotes(asciiUpper(fileType)) +
                         " gives it the files of that type; FileType 'GEN' gives it every file)");
    } else if (isFileTypePattern(nearest)) {
      warnings.push_back(warning + " (did you mean " + inQuotes(std::string(nearest)) +
                         "? the files a pattern finds take the rows that name the pattern)");
    } else {
      warnings.push_back(warning + " (did you mean " + inQuotes(std::string(nearest)) + "?)");
    }
  }
  return warnings;
}

// Rows that changed a line, and rows of unknown Type, are skipped. With reused 0 the notice says
// "in this run"; with converted 1 and reused 2 it says "of the 1 file this run converted (2 pages
// were reused as they were)".
std::vector<std::string> RuleChanges::unchangedNotices(const Rules& rules, std::size_t converted,
                                                       std::size_t reused) const {
  std::vector<std::string> notices;
  for (const Constraint& row : rules.constraints) {
    // A row of unknown Type changes nothing by design, and says so as an "Error condition" on
    // every line it meets.
    if (changed(row) || !constraintKindOf(row.type)) continue;
    std::string notice = ruleDescription(row) + " changed no line ";
    if (reused == 0) {
      notice += "in this run";
    } else {
      notice += "of the " + groupedNumber(converted) + (converted == 1 ? " file" : " files") +
                " this run converted (" + groupedNumber(reused) +
                (reused == 1 ? " page was" : " pages were") + " reused as they were)";
    }
    notices.push_back(std::move(notice));
  }
  return notices;
}

}  // namespace loomwick::engine
