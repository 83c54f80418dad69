#include "loomwick/linkcheck/link_check.h"

#include <gumbo.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

namespace loomwick::linkcheck {
namespace {

namespace fs = std::filesystem;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" that starts no escape stays as it is, as browsers leave it.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The reference's file part: without query and fragment, trimmed of the spaces HTML allows
// around an attribute's URL.
std::string_view filePart(std::string_view reference) {
  const std::size_t end = reference.find_first_of("?#");
  return reference.substr(0, end);
}

std::string_view trimmedUrl(std::string_view value) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  const std::size_t first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(kSpace) - first + 1);
}

void collectReferences(const GumboNode* node, std::vector<std::string>& references) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    const std::string_view name = attribute->name;  // lower case, as the tokenizer gives it
    if (name == "href" || name == "src") references.emplace_back(attribute->value);
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    collectReferences(static_cast<const GumboNode*>(element.children.data[i]), references);
  }
}

std::optional<std::string> readPage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<std::string> referencesIn(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> references;
  collectReferences(output->root, references);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return references;
}

fs::path folderPath(const fs::path& outputFolder) {
  fs::path root = outputFolder.lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

// Where `reference`, found in `page`, leads (relative to `root`), or why it leads nowhere.
struct Resolved {
  std::string inside;
  std::optional<std::string> problem;
};

Resolved resolve(const fs::path& root, const fs::path& page, std::string_view reference) {
  const std::string file = percentDecoded(filePart(reference));
  if (file.empty()) return {page.lexically_relative(root).string(), {}};  // the page itself
  const fs::path from = file.front() == '/' ? root : page.parent_path();
  const fs::path target = (from / fs::path(file).relative_path()).lexically_normal();
  const fs::path inside = target.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") {
    return {{}, "which lies outside the output folder"};
  }
  std::error_code ec;
  if (!fs::exists(target, ec)) return {inside.string(), "which does not exist"};
  return {inside.string(), {}};
}

}  // namespace

bool isLocalReference(std::string_view reference) {
  reference = trimmedUrl(reference);
  if (reference.empty() || reference.front() == '#') return false;
  if (reference.substr(0, 2) == "//") return false;
  // A scheme is a letter, then letters, digits, "+", "-" or ".", up to a ":".
  if (isAsciiLetter(reference.front())) {
    for (const char c : reference.substr(1)) {
      if (c == ':') return false;
      if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') break;
    }
  }
  return true;
}

std::vector<BrokenLink> checkLinks(const fs::path& outputFolder,
                                   const std::vector<std::string>& pages,
                                   std::size_t* linksChecked) {
  const fs::path root = folderPath(outputFolder);
  std::vector<BrokenLink> broken;
  std::size_t links = 0;
  for (const std::string& page : pages) {
    const fs::path pagePath = (root / page).lexically_normal();
    const std::optional<std::string> html = readPage(pagePath);
    if (!html) {
      broken.push_back({page, {}, "cannot be read"});
      continue;
    }
    std::set<std::string> reported;
    for (const std::string& value : referencesIn(*html)) {
      const std::string_view reference = trimmedUrl(value);
      if (!isLocalReference(reference)) continue;
      ++links;
      const Resolved target = resolve(root, pagePath, reference);
      if (target.problem && reported.insert(std::string(reference)).second) {
        broken.push_back({page, std::string(reference), *target.problem});
      }
    }
  }
  if (linksChecked != nullptr) *linksChecked = links;
  return broken;
}

std::vector<std::string> pagesListedBy(const fs::path& outputFolder, const std::string& indexPage) {
  const fs::path root = folderPath(outputFolder);
  const fs::path indexPath = (root / indexPage).lexically_normal();
  const std::optional<std::string> html = readPage(indexPath);
  if (!html) return {};
  std::vector<std::string> pages;
  std::set<std::string> seen;
  for (const std::string& value : referencesIn(*html)) {
    const std::string_view reference = trimmedUrl(value);
    if (!isLocalReference(reference)) continue;
    const Resolved target = resolve(root, indexPath, reference);
    std::error_code ec;
    if (target.problem || !fs::is_regular_file(root / target.inside, ec)) continue;
    if (target.inside != indexPage && seen.insert(target.inside).second) {
      pages.push_back(target.inside);
    }
  }
  return pages;
}

std::string brokenLinkText(const BrokenLink& link) {
  if (link.target.empty()) return "the page '" + link.page + "' " + link.reason;
  return "the page '" + link.page + "' links to '" + link.target + "', " + link.reason;
}

}  // namespace loomwick::linkcheck
