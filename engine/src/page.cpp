#include "loomwick/engine/page.h"

#include "loomwick/engine/line_reader.h"
#include "loomwick/engine/names.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kGeneralFileType = "GEN";

bool isBlank(std::string_view text) { return trimSpaces(text).empty(); }

PreparedRule prepare(const Constraint& row) {
  PreparedRule rule;
  rule.row = &row;
  rule.caseSensitive = row.caseSensitive;
  rule.first = row.searchString;
  rule.second = row.replaceString;
  using Kind = PreparedRule::Kind;
  switch (row.type.value_or(0)) {
    case 1:
      rule.kind = Kind::SearchAndReplace;
      rule.first = trimSpaces(row.searchString);
      rule.second = trimSpaces(row.replaceString);
      break;
    case 2:
      rule.kind = row.replaceString == kEndOfLineMarker ? Kind::RemoveToEndOfLine
                                                        : Kind::RemoveBlocks;
      break;
    case 3:
      rule.kind = row.replaceString == kEndOfLineMarker ? Kind::ReplaceFormattingToEndOfLine
                                                        : Kind::ReplaceFormatting;
      rule.front = row.rFirst;
      rule.back = row.rLast;
      break;
    case 4:
      rule.kind = Kind::HeaderLine;
      break;
    default:
      rule.kind = Kind::UnknownType;
      break;
  }
  return rule;
}

std::string unknownTypeDetail(const Constraint& row) {
  std::string detail = "constraint row " + std::to_string(row.rowNumber);
  if (row.type) return detail + " has Type " + std::to_string(*row.type);
  return detail + " has no Type";
}

}  // namespace

std::vector<PreparedRule> prepareRules(const Rules& rules, std::string_view key) {
  std::vector<PreparedRule> prepared;
  for (const Constraint& row : rules.constraints) {
    // An empty FileType is never a key match: a name ending in "." has the empty key.
    if (!row.fileType || row.fileType->empty()) continue;
    if (*row.fileType == key || *row.fileType == kGeneralFileType) prepared.push_back(prepare(row));
  }
  return prepared;
}

const std::vector<PreparedRule>& PageConverter::rulesFor(const std::string& key) {
  auto found = m_prepared.find(key);
  if (found == m_prepared.end()) {
    found = m_prepared.emplace(key, prepareRules(m_rules, key)).first;
  }
  return found->second;
}

std::string PageConverter::convert(const std::filesystem::path& inputPath,
                                   std::string_view fileName,
                                   LineSink& page,
                                   const MessageSink& messages,
                                   std::stop_token stop) {
  const std::string key = fileTypeKey(fileName);
  const std::vector<PreparedRule>& rules = rulesFor(key);
  const FileType* type = m_rules.findFileType(key);
  const std::int64_t titleLine = type ? type->titleLine : 0;
  const std::string_view beginSection = type ? std::string_view(type->beginSection) : "";
  const std::string_view endSection = type ? std::string_view(type->endSection) : "";
  const Settings& settings = m_rules.settings;

  FileLineReader reader(inputPath);
  page.append(settings.header);
  page.endLine();
  if (!isBlank(beginSection)) {
    page.append(beginSection);
    page.endLine();
  }

  std::string title;
  std::vector<const Constraint*> abandonedRules;
  std::int64_t lineNumber = 0;
  std::string_view input;
  while (reader.next(input)) {
    if (stop.stop_requested()) throw ConversionStopped{};
    ++lineNumber;
    m_line.assign(input);
    for (const PreparedRule& rule : rules) {
      using Kind = PreparedRule::Kind;
      switch (rule.kind) {
        case Kind::SearchAndReplace:
          applySearchAndReplace(m_line, rule.first, rule.second, rule.caseSensitive, m_scratch);
          break;
        case Kind::RemoveBlocks:
          applyRemoveBlocks(m_line, rule.first, rule.second, rule.caseSensitive, m_scratch);
          break;
        case Kind::RemoveToEndOfLine:
          applyRemoveToEndOfLine(m_line, rule.first, rule.caseSensitive);
          break;
        case Kind::ReplaceFormatting:
          if (!applyReplaceFormatting(m_line,
                                      rule.first,
                                      rule.second,
                                      rule.caseSensitive,
                                      rule.front,
                                      rule.back,
                                      m_scratch)) {
            bool seen = false;
            for (const Constraint* row : abandonedRules) seen = seen || row == rule.row;
            if (!seen) {
              abandonedRules.push_back(rule.row);
              messages(RunMessage{
                  MessageKind::Warning,
                  "constraint row " + std::to_string(rule.row->rowNumber) +
                      " never stops rewriting a line of '" + std::string(fileName) +
                      "'; such lines were left as they were",
                  {},
                  std::string(fileName),
                  lineNumber});
            }
          }
          break;
        case Kind::ReplaceFormattingToEndOfLine:
          applyReplaceFormattingToEndOfLine(
              m_line, rule.first, rule.caseSensitive, rule.front, rule.back);
          break;
        case Kind::HeaderLine:
          applyHeaderLine(m_line, rule.first, rule.second);
          break;
        case Kind::UnknownType:
          messages(RunMessage{MessageKind::ErrorCondition,
                              std::string(kErrorConditionMessage),
                              unknownTypeDetail(*rule.row),
                              std::string(fileName),
                              lineNumber});
          break;
      }
    }
    const std::string_view trimmed = trimSpaces(m_line);
    if (lineNumber == titleLine) {
      title.assign(trimmed);
      page.append("<TITLE>");
      page.append(trimmed);
      page.append("</TITLE>");
      page.append(settings.endOfLine);
      page.endLine();
    } else if (!trimmed.empty()) {
      page.append(trimmed);
      page.append(settings.endOfLine);
      page.endLine();
    }
  }

  if (!isBlank(endSection)) {
    page.append(endSection);
    page.endLine();
  }
  page.append(settings.footer);
  page.endLine();

  if (!title.empty()) return title;
  return std::string(trimSpaces(inputPath.string()));
}

}  // namespace loomwick::engine
