#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

// The site options: optional GlobalDefs rows that choose behaviour a real folder needs. A missing
// row, or an empty Content, means the first value, which is the classic behaviour; a rules
// database without these rows makes the same site byte for byte.
namespace loomwick::engine {

struct SiteOptionInfo {
  std::string_view id;            // the GlobalDefs ID
  std::string_view defaultValue;  // what a missing row or an empty Content means
  // The values allowed, default first; empty for an option that takes any text.
  std::span<const std::string_view> values;
  std::string_view explanation;  // one line, for --help and the desktop program
};

namespace site_option_values {
inline constexpr std::array<std::string_view, 2> kPageNames{"short", "full"};
inline constexpr std::array<std::string_view, 2> kEscapeText{"no", "yes"};
inline constexpr std::array<std::string_view, 2> kLayout{"compact", "keep"};
inline constexpr std::array<std::string_view, 5> kInputEncoding{
    "bytes", "utf-8", "windows-1252", "latin-1", "auto"};
inline constexpr std::array<std::string_view, 2> kIndexSort{"page", "title"};
inline constexpr std::array<std::string_view, 2> kSubfolders{"skip", "mirror"};
inline constexpr std::array<std::string_view, 3> kBinary{"convert", "skip", "copy"};
inline constexpr std::array<std::string_view, 2> kPlaceholders{"no", "yes"};
inline constexpr std::array<std::string_view, 2> kLineEnds{"crlf", "lf"};
inline constexpr std::array<std::string_view, 2> kAutolink{"no", "yes"};
}  // namespace site_option_values

inline constexpr std::array<SiteOptionInfo, 13> kSiteOptions{{
    {"PageNames",
     "short",
     site_option_values::kPageNames,
     "full: each page is named after its input file plus .html, so no two files share a page"},
    {"EscapeText",
     "no",
     site_option_values::kEscapeText,
     "yes: & < > in the text become &amp; &lt; &gt; before the rules run"},
    {"Layout",
     "compact",
     site_option_values::kLayout,
     "keep: lines keep their indentation and blank lines stay as empty page lines"},
    {"InputEncoding",
     "bytes",
     site_option_values::kInputEncoding,
     "how input bytes are read: unchanged, checked as UTF-8, decoded to UTF-8, or auto"},
    {"TitleTemplate",
     "<TITLE>{title}</TITLE>",
     {},
     "the page line made of the title line; {title} is the title text"},
    {"IndexEntry",
     "<A HREF=\"{page}\">{title}</a><BR>",
     {},
     "one index line per page; {page} is the link, {title} the title, {file} the input name"},
    {"IndexSort",
     "page",
     site_option_values::kIndexSort,
     "title: within a group, entries are sorted by title instead of page name"},
    {"Subfolders",
     "skip",
     site_option_values::kSubfolders,
     "mirror: files in subfolders are read too, and each folder gets its pages and index page"},
    {"Binary",
     "convert",
     site_option_values::kBinary,
     "binary files (a NUL byte early on): skip leaves them out, copy copies them as they are"},
    {"Placeholders",
     "no",
     site_option_values::kPlaceholders,
     "yes: headers and footers may use {title}, {path}, {modified}, {up}, {prev}, {next}"},
    {"LineEnds",
     "crlf",
     site_option_values::kLineEnds,
     "lf: every line written ends with LF alone instead of CR LF"},
    {"MarkdownTypes",
     "",
     {},
     "file types rendered as Markdown, separated by ';' (e.g. *.MD;*.MARKDOWN); empty: none"},
    {"Autolink",
     "no",
     site_option_values::kAutolink,
     "yes: URLs in text pages become links showing the URL"},
}};

// Each in the order of its option's values above: a value's position is its enumerator.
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
  std::string titleTemplate{kSiteOptions[4].defaultValue};
  std::string indexEntry{kSiteOptions[5].defaultValue};
  IndexOrder indexSort = IndexOrder::PageName;
  SubfolderHandling subfolders = SubfolderHandling::Skip;
  BinaryHandling binary = BinaryHandling::Convert;
  bool placeholders = false;
  LineEnding lineEnds = LineEnding::CrLf;
  std::string markdownTypes{};  // ';'-separated file types, as given; empty: none
  bool autolink = false;
};

// One placeholder of a template and the text that takes its place.
struct TemplateField {
  std::string_view placeholder;  // e.g. "{title}"
  std::string_view value;
};

// `text` with every placeholder of `fields` replaced by its value, in one pass from the left: a
// value is never searched for placeholders again.
[[nodiscard]] std::string expandTemplate(std::string_view text,
                                         std::span<const TemplateField> fields);

// The option whose ID equals `id` ignoring ASCII letter case; nullptr when there is none.
[[nodiscard]] const SiteOptionInfo* findSiteOption(std::string_view id);

// Sets option `id` from `value`. An empty value means the default. Listed values are matched
// ignoring ASCII letter case and surrounding spaces; template texts are taken as they are. Throws
// loomwick::Error naming the option and the value when `id` is no option or `value` is not one of
// its values.
void setSiteOption(SiteOptions& options, std::string_view id, std::string_view value);

}  // namespace loomwick::engine
