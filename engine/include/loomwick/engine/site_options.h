#pragma once

#include <string>
#include <string_view>

// The site options: optional GlobalDefs rows that choose behaviour a real folder needs. A missing
// row, or an empty Content, means the first value, which is the classic behaviour; a rules
// database without these rows makes the same site byte for byte.
namespace loomwick::engine {

// The texts of the two templates where no row gives one: the classic title line and index entry.
inline constexpr std::string_view kClassicTitleTemplate = "<TITLE>{title}</TITLE>";
inline constexpr std::string_view kClassicIndexEntry = "<A HREF=\"{page}\">{title}</a><BR>";

// Each in the order of its option's values in kSiteOptions (site_option_table.h): a value's
// position is its enumerator.
enum class PageNaming { Short, Full };
enum class InputEncoding { Bytes, Utf8, Windows1252, Latin1, Auto };
enum class IndexOrder { PageName, Title };
enum class SubfolderHandling { Skip, Mirror };
enum class BinaryHandling { Convert, Skip, Copy };
enum class LineEnding { CrLf, Lf };

// The site options of one run, read from GlobalDefs (and any overrides) into the rules snapshot.
// Default-constructed, they are the classic behaviour.
struct SiteOptions {
  PageNaming pageNames = PageNaming::Short;
  bool escapeText = false;
  bool keepLayout = false;
  InputEncoding inputEncoding = InputEncoding::Bytes;
  std::string titleTemplate{kClassicTitleTemplate};
  std::string indexEntry{kClassicIndexEntry};
  IndexOrder indexSort = IndexOrder::PageName;
  SubfolderHandling subfolders = SubfolderHandling::Skip;
  BinaryHandling binary = BinaryHandling::Convert;
  bool placeholders = false;
  LineEnding lineEnds = LineEnding::CrLf;
  std::string markdownTypes{};  // ';'-separated file types, as given; empty: none
  bool autolink = false;
};

// Sets option `id` from `value`. An empty value means the default. Listed values are matched
// ignoring ASCII letter case and surrounding spaces; template texts are taken as they are. Throws
// loomwick::Error naming the option and the value when `id` is no option or `value` is not one of
// its values.
void setSiteOption(SiteOptions& options, std::string_view id, std::string_view value);

}  // namespace loomwick::engine
