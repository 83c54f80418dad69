#pragma once

#include <span>
#include <string>
#include <string_view>

// The placeholders of the texts a page or index page is framed with.
namespace loomwick::engine {

// One placeholder of a template and the text that takes its place.
struct TemplateField {
  std::string_view placeholder;  // e.g. "{title}"
  std::string_view value;
};

// `text` with every placeholder of `fields` replaced by its value, in one pass from the left: a
// value is never searched for placeholders again.
[[nodiscard]] std::string expandTemplate(std::string_view text,
                                         std::span<const TemplateField> fields);

}  // namespace loomwick::engine
