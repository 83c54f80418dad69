#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loomwick/engine/rules.h"

// Markdown pages: which files are Markdown, their front matter, links between them, and their
// rendering to HTML (by md4c, whose parser is the only one used).
namespace loomwick::engine {

// The MarkdownTypes option: file types whose files are rendered as Markdown.
class MarkdownTypes {
 public:
  MarkdownTypes() = default;
  // `list` is ';'-separated; each entry is a FileTypes Identifier, exact or a pattern.
  explicit MarkdownTypes(std::string_view list);

  [[nodiscard]] bool empty() const { return m_entries.empty(); }
  // Whether the file named `fileName`, of type `type`, is Markdown: an entry names the row that
  // matched it or its key (ASCII case-blind), or is a pattern that matches its name.
  [[nodiscard]] bool contains(std::string_view fileName, const FileTypeMatch& type) const;

 private:
  std::vector<std::string> m_entries;
};

// A leading front-matter block: "---" ... "---" or "+++" ... "+++", each on a line of its own.
// Only plain "key: value" (or "key = value") lines are read; nothing else of YAML or TOML.
struct FrontMatter {
  std::size_t length = 0;  // bytes of the block, its closing line end included; 0: no block
  std::string title;       // as written, surrounding quotes taken off
  std::string date;
};
[[nodiscard]] FrontMatter readFrontMatter(std::string_view text);

// The day a front matter's date names, "YYYY-MM-DD", when the date starts with one (a time may
// follow after "T" or a space, as YAML writes it); empty otherwise.
[[nodiscard]] std::string_view dayOfDate(std::string_view date);

// Where each file of a run that becomes a page has it: relative links from a Markdown page to
// those files are rewritten to their pages. Paths are relative to the input and output folders,
// with '/'.
class PageLinks {
 public:
  void add(std::string inputPath, std::string pagePath);
  [[nodiscard]] bool empty() const { return m_pages.empty(); }
  // A number that changes with what was added, in its order: a page whose links were rewritten
  // is made again when the files it may link to change.
  [[nodiscard]] std::uint64_t hash() const { return m_hash; }
  // The href that replaces `href` in the page of `fromInput`: the target's page, relative to the
  // page of `fromInput`, with the fragment or query kept; nullopt when `href` is not a relative
  // link to a file added here.
  [[nodiscard]] std::optional<std::string> rewrite(std::string_view fromInput,
                                                   std::string_view href) const;

  // Asked for the page of an input that add() did not name, by a caller that knows only some of
  // the run's files (a preview): the page's path, or nullopt when the run makes none.
  using PageFinder = std::function<std::optional<std::string>(const std::string& inputPath)>;
  void findOthersBy(PageFinder finder) { m_finder = std::move(finder); }

 private:
  std::unordered_map<std::string, std::string> m_pages;
  PageFinder m_finder;
  std::uint64_t m_hash = 14695981039346656037u;
};

struct MarkdownOptions {
  // Raw HTML is shown as text, and links and images whose scheme is not http, https, mailto (or
  // that are relative) are shown as their text.
  bool escapeText = false;
  const PageLinks* links = nullptr;
  std::string_view inputPath;  // the file's path for `links`
  // For a frame that shows the page's title itself: the first heading gets class "title" when it
  // repeats the title, so that a stylesheet may leave the repeat out and only the repeat. `title`
  // is the title (escaped) when something else gives it; empty: the first heading gives it.
  bool markTitleHeading = false;
  std::string_view title;
};

// The largest text md4c takes: its sizes are 32-bit.
inline constexpr std::size_t kMarkdownSizeLimit = 0xFFFF'FFFFu;

// Renders `text` (at most kMarkdownSizeLimit bytes) as HTML, appended to `html` with "\n" line
// ends. `firstHeading`, when given, becomes the plain text of the first heading, HTML-escaped
// (empty when there is none). Throws loomwick::Error when md4c fails.
void renderMarkdown(std::string_view text, const MarkdownOptions& options, std::string& html,
                    std::string* firstHeading = nullptr);

// The plain text of `text` read as Markdown, HTML-escaped, spaces trimmed: the text a title
// shows, without markup.
[[nodiscard]] std::string markdownPlainText(std::string_view text);

}  // namespace loomwick::engine
