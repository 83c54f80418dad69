#include "loomwick/engine/preview.h"

#include <system_error>

#include "loomwick/engine/line_sink.h"
#include "loomwick/engine/names.h"
#include "loomwick/engine/page.h"
#include "loomwick/engine/text_rules.h"

namespace loomwick::engine {

std::string_view constraintKindName(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::SearchAndReplace:
      return "SearchAndReplace";
    case ConstraintKind::RemoveBlocks:
      return "RemoveBlocks";
    case ConstraintKind::ReplaceFormatting:
      return "ReplaceFormatting";
    case ConstraintKind::IdentifyHeaderLines:
      break;
  }
  return "IdentifyHeaderLines";
}

namespace {

// A run rewrites the links between the Markdown files of its input folder: the preview does so
// for the files beside this one.
PageLinks linksBeside(const std::filesystem::path& file, const Rules& rules) {
  PageLinks links;
  const MarkdownTypes markdown(rules.options.markdownTypes);
  if (markdown.empty()) return links;
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  for (auto entry = std::filesystem::directory_iterator(folder, ec);
       !ec && entry != std::filesystem::directory_iterator();
       entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    std::error_code typeError;
    if (name.starts_with('.') || !entry->is_regular_file(typeError)) continue;
    if (markdown.contains(name, rules.fileTypeOf(name))) {
      links.add(name, pageFileName(name, rules.options.pageNames));
    }
  }
  return links;
}

}  // namespace

std::string applyRule(const Constraint& rule, std::string_view line) {
  std::string result(line);
  RuleScratch scratch;
  static_cast<void>(applyPreparedRule(prepareRule(rule), result, scratch));
  return result;
}

PagePreview previewPage(const std::filesystem::path& file, const Rules& rules,
                        std::string_view inputFolderText) {
  PagePreview preview;
  const std::string fileName = file.filename().string();
  preview.pageName = pageFileName(fileName, rules.options.pageNames);
  // A run names a file by the input folder's text and the name, and a page without a title line
  // takes that path as its title; a file from elsewhere keeps its own.
  std::filesystem::path path(std::string(inputFolderText) + fileName);
  std::error_code ec;
  if (inputFolderText.empty() || !std::filesystem::equivalent(path, file, ec)) path = file;

  Rules framed = rules;
  applyLineEnds(framed);
  StringSink sink;
  sink.setLineEnding(rules.options.lineEnds);
  PageConverter converter(framed);
  const PageLinks links = linksBeside(file, rules);
  converter.setPageLinks(&links);
  converter.traceRules([&preview](std::int64_t lineNumber,
                                  const Constraint& row,
                                  std::string_view before,
                                  std::string_view after) {
    // Only rules of a known kind change lines.
    preview.trace.push_back({lineNumber,
                             row.rowNumber,
                             constraintKindOf(row.type).value_or(ConstraintKind::SearchAndReplace),
                             std::string(before),
                             std::string(after)});
  });
  const MessageSink collect = [&preview](RunMessage message) {
    preview.messages.push_back(std::move(message));
  };
  preview.title = converter.convert(path, fileName, sink, collect);
  preview.html = std::move(sink.text);
  return preview;
}

}  // namespace loomwick::engine
