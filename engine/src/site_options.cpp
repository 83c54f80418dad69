/*
 * Sets site options by name from text and expands placeholder templates. setSiteOption finds the
 * option in kSiteOptions ignoring ASCII case, then stores the value in the matching SiteOptions
 * field. For a choice option, choiceOf turns the value into its position among the option's
 * allowed values, giving an enum or a bool. Text options are stored as text.
 */
#include <algorithm>
#include <cstddef>

#include "loomwick/engine/detail/templates.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

// Joins the values with ", " for error messages; an empty span gives an empty string.
std::string listOf(std::span<const std::string_view> values) {
  std::string list;
  for (const std::string_view value : values) {
    if (!list.empty()) list += ", ";
    list += value;
  }
  return list;
}

// The position of `value` among the option's values (0 for an empty value, the default).
std::size_t choiceOf(const SiteOptionInfo& option, std::string_view value) {
  const std::string_view trimmed = trimSpaces(value);
  if (trimmed.empty()) return 0;
  // After trimming, the match ignores ASCII letter case, so "  yes " matches an allowed "Yes".
  const auto found = std::ranges::find_if(option.values, [trimmed](std::string_view allowed) {
    return equalsIgnoringAsciiCase(allowed, trimmed);
  });
  if (found == option.values.end()) {
    throw Error("the site option " + std::string(option.id) + " cannot be " +
                inQuotes(std::string(value)) + ": it takes " + listOf(option.values));
  }
  return static_cast<std::size_t>(found - option.values.begin());
}

// The enum's numbering must follow the order of option.values, with 0 as the default, since the
// position is cast directly.
template <typename Enum>
Enum enumChoice(const SiteOptionInfo& option, std::string_view value) {
  return static_cast<Enum>(choiceOf(option, value));
}

}  // namespace

// At each '{', the first field whose placeholder starts there is substituted; a brace with no
// match is copied and scanning resumes after it. With field "{t}"→"X", "a{t}{b" gives "aX{b".
// Placeholders not starting with '{' never match.
std::string expandTemplate(std::string_view text, std::span<const TemplateField> fields) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) break;
    out.append(text.substr(i, brace - i));
    const auto field = std::ranges::find_if(fields, [&](const TemplateField& f) {
      return text.substr(brace).starts_with(f.placeholder);
    });
    if (field == fields.end()) {
      out += '{';
      i = brace + 1;
    } else {
      out.append(field->value);
      i = brace + field->placeholder.size();
    }
  }
  // Appends the text after the last substitution or brace.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

const SiteOptionInfo* findSiteOption(std::string_view id) {
  const auto found = std::ranges::find_if(kSiteOptions, [id](const SiteOptionInfo& option) {
    return equalsIgnoringAsciiCase(option.id, id);
  });
  // Returns null for an unknown id.
  return found == kSiteOptions.end() ? nullptr : &*found;
}

void setSiteOption(SiteOptions& options, std::string_view id, std::string_view value) {
  const SiteOptionInfo* option = findSiteOption(id);
  if (option == nullptr) {
    std::string names;
    for (const SiteOptionInfo& known : kSiteOptions) {
      names += (names.empty() ? "" : ", ") + std::string(known.id);
    }
    throw Error("there is no site option " + inQuotes(std::string(id)) + " (the options are " +
                names + ")");
  }
  // Dispatch uses the table's own spelling of the id, so a differently cased id still lands on its
  // branch.
  const std::string_view name = option->id;
  // Only the free-text options use this; choice options get the raw value, where an empty one
  // gives position 0.
  const std::string text = value.empty() ? std::string(option->defaultValue) : std::string(value);
  if (name == "PageNames") {
    options.pageNames = enumChoice<PageNaming>(*option, value);
  } else if (name == "EscapeText") {
    // True only for the second allowed value; the first or an empty value gives false.
    options.escapeText = choiceOf(*option, value) == 1;
  } else if (name == "Layout") {
    options.keepLayout = choiceOf(*option, value) == 1;
  } else if (name == "InputEncoding") {
    options.inputEncoding = enumChoice<InputEncoding>(*option, value);
  } else if (name == "TitleTemplate") {
    options.titleTemplate = text;
  } else if (name == "IndexEntry") {
    options.indexEntry = text;
  } else if (name == "IndexSort") {
    options.indexSort = enumChoice<IndexOrder>(*option, value);
  } else if (name == "Subfolders") {
    options.subfolders = enumChoice<SubfolderHandling>(*option, value);
  } else if (name == "Binary") {
    options.binary = enumChoice<BinaryHandling>(*option, value);
  } else if (name == "Placeholders") {
    options.placeholders = choiceOf(*option, value) == 1;
  } else if (name == "LineEnds") {
    options.lineEnds = enumChoice<LineEnding>(*option, value);
  } else if (name == "MarkdownTypes") {
    // Stored trimmed and unchecked; an empty value gives an empty string rather than defaultValue.
    options.markdownTypes = std::string(trimSpaces(value));
  } else if (name == "Autolink") {
    options.autolink = choiceOf(*option, value) == 1;
  }
}

}  // namespace loomwick::engine
