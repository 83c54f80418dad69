#pragma once

#include <string_view>

// The stored names of the rules database. Table and field names are matched without regard to
// letter case by SQLite itself; the blanks inside some field names are part of the name.
namespace loomwick::store::schema {

inline constexpr std::string_view kDefaultFileName = "loomwick.mdb";

inline constexpr std::string_view kGlobalDefs = "GlobalDefs";
inline constexpr std::string_view kFileTypes = "FileTypes";
inline constexpr std::string_view kGroups = "Groups";
inline constexpr std::string_view kConstraints = "Constraints";

// GlobalDefs
inline constexpr std::string_view kId = "ID";
inline constexpr std::string_view kContent = "Content";
inline constexpr std::string_view kEndofLineId = "EndofLine";
inline constexpr std::string_view kHeaderId = "Header";
inline constexpr std::string_view kFooterId = "Footer";
inline constexpr std::string_view kIndexPageNameId = "IndexPageName";

// FileTypes
inline constexpr std::string_view kIdentifier = "Identifier";
inline constexpr std::string_view kDescription = "Description";
inline constexpr std::string_view kTitleLine = "Title Line";
inline constexpr std::string_view kEndOfLine = "End of Line";
inline constexpr std::string_view kBeginSection = "BeginSection";
inline constexpr std::string_view kEndSection = "EndSection";
inline constexpr std::string_view kGroupId = "GroupID";

// Groups (GroupID as above)
inline constexpr std::string_view kHeader = "Header";
inline constexpr std::string_view kFooter = "Footer";

// Constraints
inline constexpr std::string_view kFileType = "FileType";
inline constexpr std::string_view kType = "Type";
inline constexpr std::string_view kSearchString = "Search String";
inline constexpr std::string_view kReplaceString = "Replace String";
inline constexpr std::string_view kRFirst = "RFirst";
inline constexpr std::string_view kRLast = "RLast";
inline constexpr std::string_view kCaseSensitive = "CaseSensitive";

// What a new rules database holds in GlobalDefs.
inline constexpr std::string_view kDefaultEndofLine = "<P>";
inline constexpr std::string_view kDefaultHeader = "<HTML><BODY>";
inline constexpr std::string_view kDefaultFooter = "</BODY></HTML>";
inline constexpr std::string_view kDefaultIndexPageName = "index.html";

}  // namespace loomwick::store::schema
