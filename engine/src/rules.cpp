/*
 * Looks up file types and groups by identifier ignoring ASCII case, decides the type of a file
 * name, and matches "*"/"?" patterns. fileTypeOf tries the key row first, then pattern rows in
 * rules order. fileTypeFound rebuilds the same kind of result from a row already chosen.
 * applyLineEnds strips CRs from the rules' texts when LF line ends are set.
 */
#include "loomwick/engine/rules.h"

#include <algorithm>

#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/detail/text_rules.h"

namespace loomwick::engine {

namespace {

// Removes only the CR of each CRLF pair; a lone CR stays, and "\r\r\n" becomes "\r\n".
void dropCarriageReturns(std::string& text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
}

// Folds only ASCII letters; bytes of 0x80 and above compare as they are.
char asciiFold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

// When identifiers differ in case alone, the first row in rules order wins.
const FileType* Rules::findFileType(std::string_view key) const {
  const auto row = std::ranges::find_if(fileTypes, [key](const FileType& type) {
    return equalsIgnoringAsciiCase(type.identifier, key);
  });
  return row == fileTypes.end() ? nullptr : &*row;
}

const Group* Rules::findGroup(std::string_view groupId) const {
  const auto row = std::ranges::find_if(groups, [groupId](const Group& group) {
    return equalsIgnoringAsciiCase(group.groupId, groupId);
  });
  return row == groups.end() ? nullptr : &*row;
}

// A non-pattern row found by the key wins outright. Otherwise the first pattern row matching the
// whole name is used and becomes the ruleKey. With no match, the row is null and ruleKey stays the
// key.
FileTypeMatch Rules::fileTypeOf(std::string_view fileName) const {
  FileTypeMatch match;
  match.key = fileTypeKey(fileName);
  match.row = findFileType(match.key);
  match.ruleKey = match.key;
  if (match.row != nullptr && !isFileTypePattern(match.row->identifier)) return match;
  match.row = nullptr;
  for (const FileType& type : fileTypes) {
    if (isFileTypePattern(type.identifier) && matchesFileTypePattern(type.identifier, fileName)) {
      match.row = &type;
      match.ruleKey = type.identifier;
      break;
    }
  }
  return match;
}

FileTypeMatch Rules::fileTypeFound(std::string_view fileName, const FileType* row) {
  FileTypeMatch match;
  match.row = row;
  match.key = fileTypeKey(fileName);
  // Only a pattern row is found other than by the key.
  match.ruleKey =
      row != nullptr && isFileTypePattern(row->identifier) ? row->identifier : match.key;
  return match;
}

bool isFileTypePattern(std::string_view identifier) {
  return identifier.find_first_of("*?") != std::string_view::npos;
}

// Example: "*.md" against "a.md". The star is at 0, and '.' does not match 'a', so the match
// resumes at n=1. Then '.', 'm' and 'd' match, and p reaches the pattern's end: true.
bool matchesFileTypePattern(std::string_view pattern, std::string_view name) {
  // Greedy with one step back to the last "*": enough for "*" and "?", and linear in practice.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || asciiFold(pattern[p]) == asciiFold(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Under any other LineEnds setting the texts keep their line ends as written.
void applyLineEnds(Rules& rules) {
  if (rules.options.lineEnds != LineEnding::Lf) return;
  for (std::string* text : {&rules.settings.header,
                            &rules.settings.footer,
                            &rules.settings.endOfLine,
                            &rules.options.titleTemplate,
                            &rules.options.indexEntry}) {
    dropCarriageReturns(*text);
  }
  for (FileType& type : rules.fileTypes) {
    dropCarriageReturns(type.beginSection);
    dropCarriageReturns(type.endSection);
  }
  for (Group& group : rules.groups) {
    dropCarriageReturns(group.header);
    dropCarriageReturns(group.footer);
  }
}

}  // namespace loomwick::engine
