#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/site_options.h"

namespace loomwick::engine {

// The end marker that makes block rules run to the end of the line (compared exactly).
inline constexpr std::string_view kEndOfLineMarker = "(EOL)";

// The four kinds of text rule, by their stored Type codes.
enum class ConstraintKind : std::int64_t {
  SearchAndReplace = 1,
  RemoveBlocks = 2,
  ReplaceFormatting = 3,
  IdentifyHeaderLines = 4,
};

// The kind a stored Type names; nullopt for no value or a code outside 1 to 4.
[[nodiscard]] constexpr std::optional<ConstraintKind> constraintKindOf(
    std::optional<std::int64_t> type) {
  if (!type || *type < 1 || *type > 4) return std::nullopt;
  return static_cast<ConstraintKind>(*type);
}

// The four global settings, read once at the start of a run.
struct Settings {
  std::string endOfLine;
  std::string header;
  std::string footer;
  std::string indexPageName;
};

// One row of FileTypes. Fields without a value read as empty text or 0.
struct FileType {
  std::string identifier;
  std::int64_t titleLine = 0;
  std::string beginSection;
  std::string endSection;
  std::string groupId;
};

// One row of Groups.
struct Group {
  std::string groupId;
  std::string header;
  std::string footer;
};

// One row of Constraints, as stored (no trimming applied here).
struct Constraint {
  std::optional<std::string> fileType;  // nullopt: the field has no value; applies to no file
  std::optional<std::int64_t> type;     // nullopt: no value, or not a number
  // What Type holds when that is a value but no whole number ("2x", "2.5"); empty otherwise.
  std::string typeText;
  std::string searchString;
  std::string replaceString;
  std::string rFirst;
  std::string rLast;
  bool caseSensitive = false;
  std::int64_t rowNumber = 0;  // 1-based position in table order, for messages
};

// How one input file is treated, looked up once per file.
struct FileTypeMatch {
  const FileType* row = nullptr;  // nullptr: no FileTypes row fits the file
  std::string key;                // the file type key: the name after its first ".", upper case
  // The FileType that Constraints rows must hold to apply (besides "GEN"): the key, or the
  // Identifier of the pattern row that matched.
  std::string ruleKey;
};

// One consistent snapshot of the rules database. Rows keep table (insertion) order.
struct Rules {
  Settings settings;
  std::vector<FileType> fileTypes;
  std::vector<Group> groups;
  std::vector<Constraint> constraints;
  SiteOptions options;
  // What reading the rules noticed that does not stop a run, each a whole message naming the
  // source; a run gives each as a warning.
  std::vector<std::string> warnings;

  // First row whose key equals `key` ignoring ASCII letter case; nullptr when there is none.
  [[nodiscard]] const FileType* findFileType(std::string_view key) const;
  [[nodiscard]] const Group* findGroup(std::string_view groupId) const;
  // The row for the bare file name `fileName`: the row whose Identifier is its key (as
  // findFileType), else the first row in table order whose Identifier is a pattern ("*" and "?")
  // that matches the whole name, ASCII case-blind.
  [[nodiscard]] FileTypeMatch fileTypeOf(std::string_view fileName) const;
  // What fileTypeOf(fileName) gives once it has given `row` (a row of fileTypes, or nullptr),
  // without looking again: a caller may keep the row alone.
  [[nodiscard]] static FileTypeMatch fileTypeFound(std::string_view fileName, const FileType* row);
};

// Under LineEnds=lf, the CR LF pairs inside the texts a page or index page is framed with (the
// settings, sections, group texts and templates) become LF, so that every line written ends
// alike; otherwise nothing changes.
void applyLineEnds(Rules& rules);

}  // namespace loomwick::engine
