#include "loomwick/engine/preview.h"

#include <algorithm>
#include <system_error>

#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/text_rules.h"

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

// Whether a run reading the folder `input` (ending in the separator) lists the input `path`
// (relative, '/'-separated) and makes it a page: no hidden part and no link to a folder on the
// way (a run follows neither), a regular file or a link to one, not binary when binary files get
// no page.
bool runMakesPageOf(const std::string& input, std::string_view path, const Rules& rules) {
  std::string at = input;
  std::error_code ec;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end - std::min(end, start));
    if (part.empty() || part.front() == '.') return false;
    at.append(part);
    if (end == std::string_view::npos) {
      return std::filesystem::is_regular_file(std::filesystem::status(at, ec)) &&
             (rules.options.binary == BinaryHandling::Convert || !isBinaryInput(at));
    }
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(at, ec))) return false;
    at += '/';
    start = end + 1;
  }
}

// A run rewrites the links of a Markdown page to the files that become pages. The preview knows
// no listing: each file a link names is looked at as the run of `input` (ending in the
// separator; `name` is the file's name in that run) would list it.
PageLinks linksOf(std::string_view name, std::string input, const Rules& rules) {
  PageLinks links;
  const MarkdownTypes markdown(rules.options.markdownTypes);
  if (markdown.empty() || !markdown.contains(name, rules.fileTypeOf(bareNameOf(name)))) {
    return links;
  }
  links.add(std::string(name), pagePathOf(name, rules.options.pageNames));
  const bool tree = rules.options.subfolders == SubfolderHandling::Mirror;
  links.findOthersBy([input = std::move(input), tree, &rules](
                         const std::string& inputPath) -> std::optional<std::string> {
    if (!tree && inputPath.find('/') != std::string::npos) return std::nullopt;
    if (!runMakesPageOf(input, inputPath, rules)) return std::nullopt;
    return pagePathOf(inputPath, rules.options.pageNames);
  });
  return links;
}

}  // namespace

std::string applyRule(const Constraint& rule, std::string_view line) {
  std::string result(line);
  RuleScratch scratch;
  static_cast<void>(applyPreparedRule(prepareRule(rule), result, scratch));
  return result;
}

namespace {

// Whether the files a Constraints row of `fileType` meets are Markdown, whose lines the rules see
// as written: escaping them is the renderer's work. "GEN" meets every file; text files are taken.
bool meetsMarkdown(const Rules& rules, std::string_view fileType) {
  const MarkdownTypes markdown(rules.options.markdownTypes);
  if (markdown.empty() || fileType == "GEN") return false;
  FileTypeMatch type;
  type.row = rules.findFileType(fileType);
  // The extension a pattern such as "*.MD" takes, by which MarkdownTypes may name its files too.
  std::string_view extension = fileType;
  if (isFileTypePattern(fileType)) {
    if (type.row == nullptr) return false;
    extension = fileType.starts_with("*.") && !isFileTypePattern(fileType.substr(2))
                    ? fileType.substr(2)
                    : std::string_view();
  }
  const std::string sample = extension.empty() ? std::string() : "x." + std::string(extension);
  if (!sample.empty()) type.key = fileTypeKey(sample);
  return markdown.contains(sample, type);
}

// A pattern row that takes every file whose extension is `key`, so that no file keeps the key as
// its file type; nullptr when there is none.
const FileType* patternTakingAll(const Rules& rules, std::string_view key) {
  const std::string named = "*." + std::string(key);
  const auto row = std::ranges::find_if(rules.fileTypes, [&named](const FileType& type) {
    return type.identifier == "*" || equalsIgnoringAsciiCase(type.identifier, named);
  });
  return row == rules.fileTypes.end() ? nullptr : &*row;
}

}  // namespace

LineTrial tryRulesOnLine(const Rules& rules, std::string_view fileType, std::string_view line) {
  LineTrial trial;
  if (rules.options.escapeText && !meetsMarkdown(rules, fileType)) {
    escapeHtml(line, trial.line);
  } else {
    trial.line = line;
  }
  trial.result = trial.line;
  RuleScratch scratch;
  std::string before;
  // The rows a file of this type meets, in the order a run applies them; one of unknown Type
  // leaves the line as it is.
  for (const PreparedRule& rule : prepareRules(rules, fileType)) {
    before = trial.result;
    static_cast<void>(applyPreparedRule(rule, trial.result, scratch));
    if (trial.result != before)
      trial.changes.push_back({rule.row->rowNumber, before, trial.result});
  }
  return trial;
}

std::optional<std::string> whyRuleMeetsNoFile(const Rules& rules, std::string_view fileType) {
  if (fileType.empty()) return "no file type: a rule without one applies to no file";
  // A pattern row hands its own Identifier on as the file type of the files it takes.
  const bool patternRow = std::ranges::any_of(
      rules.fileTypes, [fileType](const FileType& type) { return type.identifier == fileType; });
  if (patternRow && isFileTypePattern(fileType)) return std::nullopt;
  // A file's own type is the end of its name in upper case, compared exactly.
  if (std::ranges::any_of(fileType, [](char c) { return c >= 'a' && c <= 'z'; })) {
    return "no file type '" + std::string(fileType) + "': extensions are compared in upper case";
  }
  if (isFileTypePattern(fileType)) {
    return "no file type '" + std::string(fileType) +
           "': a pattern is a file type only as the Identifier of a FileTypes row, and no row has "
           "it";
  }
  // A pattern row takes the files of an extension that has no row of its own.
  const FileType* own = rules.findFileType(fileType);
  if (fileType != "GEN" && !isFileTypePattern(fileType) &&
      (own == nullptr || isFileTypePattern(own->identifier))) {
    if (const FileType* pattern = patternTakingAll(rules, fileType)) {
      return "no file type '" + std::string(fileType) + "': its files take the FileTypes row '" +
             pattern->identifier + "', so a rule for them names '" + pattern->identifier + "'";
    }
  }
  return std::nullopt;
}

namespace {

// Hands the page on in blocks rather than line by line.
class StreamSink final : public LineSink {
 public:
  explicit StreamSink(const std::function<void(std::string_view)>& out) : m_out(out) {}
  void append(std::string_view bytes) override {
    m_block.append(bytes);
    if (m_block.size() >= kBlock) flush();
  }
  void endLine() override { append(m_lineEnd); }
  void flush() {
    if (!m_block.empty() && m_out) m_out(m_block);
    m_block.clear();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  const std::function<void(std::string_view)>& m_out;
  std::string m_block;
};

// How a run would name `file`: its name in the input folder and the path it reads it by.
struct NameInRun {
  std::string fileName;
  std::filesystem::path path;
  bool inRun = false;
};

NameInRun nameInRun(const std::filesystem::path& file, const Rules& rules,
                    std::string_view inputFolderText) {
  NameInRun name{file.filename().string(), file, false};
  // Under Subfolders=mirror a file below the input folder is named by its path in the tree, as
  // a run names it, and its page lies in the same folder.
  std::string inTree = name.fileName;
  if (rules.options.subfolders == SubfolderHandling::Mirror && !inputFolderText.empty()) {
    const std::filesystem::path input(inputFolderText);
    const auto isInside = [](const std::filesystem::path& inside) {
      return !inside.empty() && *inside.begin() != "..";
    };
    std::filesystem::path inside = file.lexically_normal().lexically_relative(input);
    // The file named by another way to the same folder (a relative path, a link on the way).
    std::error_code ec;
    if (!isInside(inside)) {
      inside = std::filesystem::weakly_canonical(file, ec).lexically_relative(
          std::filesystem::weakly_canonical(input, ec));
    }
    if (!ec && isInside(inside) && inside.has_parent_path()) inTree = inside.generic_string();
  }
  // A run names a file by the input folder's text and the name, and a page without a title line
  // takes that path as its title; a file from elsewhere keeps its own.
  std::filesystem::path path(std::string(inputFolderText) + inTree);
  std::error_code ec;
  if (!inputFolderText.empty() && std::filesystem::equivalent(path, file, ec)) {
    name = {std::move(inTree), std::move(path), true};
  }
  return name;
}

}  // namespace

std::string streamPreview(const std::filesystem::path& file, const Rules& rules,
                          std::string_view inputFolderText, const PreviewStreams& out) {
  const NameInRun name = nameInRun(file, rules, inputFolderText);

  Rules framed = rules;
  applyLineEnds(framed);
  StreamSink sink(out.page);
  sink.setLineEnding(rules.options.lineEnds);
  PageConverter converter(framed);
  // The input folder of the run the page is made as: a file from elsewhere as a run on its own
  // folder.
  const std::string folder = name.inRun               ? std::string(inputFolderText)
                             : file.has_parent_path() ? (file.parent_path() / "").string()
                                                      : "./";
  const PageLinks links = linksOf(name.fileName, folder, rules);
  converter.setPageLinks(&links);
  if (out.trace) {
    converter.traceRules([&out](std::int64_t lineNumber,
                                const Constraint& row,
                                std::string_view before,
                                std::string_view after) {
      // Only rules of a known kind change lines.
      out.trace({lineNumber,
                 row.rowNumber,
                 constraintKindOf(row.type).value_or(ConstraintKind::SearchAndReplace),
                 std::string(before),
                 std::string(after)});
    });
  }
  const MessageSink messages = [&out](RunMessage message) {
    if (out.message) out.message(std::move(message));
  };
  if (rules.options.subfolders == SubfolderHandling::Mirror && name.inRun) {
    converter.titleFallsBackToName();
  }
  // The frame is filled as the run fills it.
  PageContext context;
  if (rules.options.placeholders) {
    context =
        runPageContextOf(folder, name.inRun ? name.fileName : file.filename().string(), rules);
    converter.setPageContext(&context);
  }
  std::string title = converter.convert(
      name.path, name.fileName, framed.fileTypeOf(bareNameOf(name.fileName)), sink, messages);
  sink.flush();
  return title;
}

PagePreview previewPage(const std::filesystem::path& file, const Rules& rules,
                        std::string_view inputFolderText) {
  PagePreview preview;
  preview.pageName =
      pagePathOf(nameInRun(file, rules, inputFolderText).fileName, rules.options.pageNames);
  PreviewStreams out;
  out.page = [&preview](std::string_view bytes) { preview.html.append(bytes); };
  out.message = [&preview](RunMessage message) { preview.messages.push_back(std::move(message)); };
  out.trace = [&preview](RuleTraceStep step) { preview.trace.push_back(std::move(step)); };
  preview.title = streamPreview(file, rules, inputFolderText, out);
  return preview;
}

}  // namespace loomwick::engine
