#pragma once

#include <array>
#include <span>
#include <string_view>

#include "loomwick/engine/site_options.h"

// Every site option with its values and its one-line explanation, for help texts, the desktop
// program and the readers of GlobalDefs. Apart from site_options.h, so that a change of wording
// rebuilds only what shows or reads the table.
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
     kClassicTitleTemplate,
     {},
     "the page line made of the title line; {title} is the title text"},
    {"IndexEntry",
     kClassicIndexEntry,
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

// The option whose ID equals `id` ignoring ASCII letter case; nullptr when there is none.
[[nodiscard]] const SiteOptionInfo* findSiteOption(std::string_view id);

}  // namespace loomwick::engine
