#include "loomwick/engine/preview.h"

#include "loomwick/engine/line_reader.h"
#include "loomwick/engine/line_sink.h"
#include "loomwick/engine/names.h"
#include "loomwick/engine/page.h"
#include "loomwick/engine/text_rules.h"

namespace loomwick::engine {

namespace {

// Runs the rules that apply to `fileName` over each line of `file`, one at a time, recording each
// change; the page itself comes from PageConverter, so this only has to agree with it on what a
// rule does, which applyPreparedRule guarantees. Returns the title line's text after the rules.
std::string traceLines(const std::filesystem::path& file, std::string_view fileName,
                       const Rules& rules, std::vector<RuleTraceStep>& trace) {
  const std::string key = fileTypeKey(fileName);
  const std::vector<PreparedRule> prepared = prepareRules(rules, key);
  const FileType* type = rules.findFileType(key);
  const std::int64_t titleLine = type ? type->titleLine : 0;
  RuleScratch scratch;
  std::string title;
  std::string line;
  std::string before;
  FileLineReader reader(file);
  std::int64_t lineNumber = 0;
  std::string_view input;
  while (reader.next(input)) {
    ++lineNumber;
    line.assign(input);
    for (const PreparedRule& rule : prepared) {
      const auto kind = constraintKindOf(rule.row->type);
      if (!kind) continue;
      before = line;
      static_cast<void>(applyPreparedRule(rule, line, scratch));
      if (line != before) trace.push_back({lineNumber, rule.row->rowNumber, *kind, before, line});
    }
    if (lineNumber == titleLine) title.assign(trimSpaces(line));
  }
  return title;
}

}  // namespace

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
  preview.pageName = pageFileName(fileName);
  StringSink sink;
  PageConverter converter(rules);
  const MessageSink collect = [&preview](RunMessage message) {
    preview.messages.push_back(std::move(message));
  };
  static_cast<void>(converter.convert(file, fileName, sink, collect));
  preview.html = std::move(sink.text);
  preview.title = traceLines(file, fileName, rules, preview.trace);
  if (preview.title.empty()) {
    // A run reads the file by the input folder's text and the name, and that path is the title.
    std::string path(inputFolderText);
    path += fileName;
    preview.title.assign(trimSpaces(path));
  }
  return preview;
}

}  // namespace loomwick::engine
