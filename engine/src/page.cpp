#include "loomwick/engine/page.h"

#include "loomwick/engine/line_reader.h"
#include "loomwick/engine/names.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kGeneralFileType = "GEN";

bool isBlank(std::string_view text) { return trimSpaces(text).empty(); }

}  // namespace

PreparedRule prepareRule(const Constraint& row) {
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
      rule.kind =
          row.replaceString == kEndOfLineMarker ? Kind::RemoveToEndOfLine : Kind::RemoveBlocks;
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
  rule.firstPattern = TextPattern(rule.first, rule.caseSensitive);
  rule.secondPattern = TextPattern(rule.second, rule.caseSensitive);
  switch (rule.kind) {
    case Kind::SearchAndReplace:
      rule.inserted = {replacementPiece(rule.first, rule.second), {}};
      break;
    case Kind::ReplaceFormatting:
    case Kind::ReplaceFormattingToEndOfLine:
      rule.inserted = {rule.front, rule.back};
      break;
    case Kind::HeaderLine:
      rule.inserted = {rule.second, {}};
      break;
    default:
      break;
  }
  return rule;
}

bool applyPreparedRule(const PreparedRule& rule, std::string& line, RuleScratch& scratch) {
  using Kind = PreparedRule::Kind;
  switch (rule.kind) {
    case Kind::SearchAndReplace:
      applySearchAndReplace(line, rule.firstPattern, rule.second, scratch);
      break;
    case Kind::RemoveBlocks:
      applyRemoveBlocks(line, rule.firstPattern, rule.secondPattern, scratch);
      break;
    case Kind::RemoveToEndOfLine:
      applyRemoveToEndOfLine(line, rule.firstPattern);
      break;
    case Kind::ReplaceFormatting:
      return applyReplaceFormatting(
          line, rule.firstPattern, rule.secondPattern, rule.front, rule.back, scratch);
    case Kind::ReplaceFormattingToEndOfLine:
      applyReplaceFormattingToEndOfLine(line, rule.firstPattern, rule.front, rule.back);
      break;
    case Kind::HeaderLine:
      applyHeaderLine(line, rule.first, rule.second);
      break;
    case Kind::UnknownType:
      break;
  }
  return true;
}

namespace {

// The bits of the texts a line must hold for `rule` to change it, but for trimming: the search
// text or begin marker, and the end marker of a block.
std::uint64_t neededBits(const PreparedRule& rule, ByteClasses& classes) {
  using Kind = PreparedRule::Kind;
  switch (rule.kind) {
    case Kind::SearchAndReplace:
    case Kind::RemoveToEndOfLine:
    case Kind::ReplaceFormattingToEndOfLine:
      return classes.require(rule.first, rule.caseSensitive);
    case Kind::RemoveBlocks:
    case Kind::ReplaceFormatting:
      return classes.require(rule.first, rule.caseSensitive) |
             classes.require(rule.second, rule.caseSensitive);
    case Kind::HeaderLine:
      // The trimmed line must equal the trimmed search text, byte for byte.
      return classes.require(trimSpaces(rule.first), true);
    case Kind::UnknownType:
      break;
  }
  return 0;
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
    if (*row.fileType == key || *row.fileType == kGeneralFileType)
      prepared.push_back(prepareRule(row));
  }
  return prepared;
}

PageConverter::PageConverter(const Rules& rules) : m_rules(rules) {
  // Every rule's bytes are known before any line is summed up, so the bits of a line taken
  // early hold every bit a later file's rules look at.
  for (const Constraint& row : rules.constraints) {
    static_cast<void>(neededBits(prepareRule(row), m_byteClasses));
  }
}

const std::vector<PreparedRule>& PageConverter::rulesFor(const std::string& key) {
  auto found = m_prepared.find(key);
  if (found == m_prepared.end()) {
    std::vector<PreparedRule> rules = prepareRules(m_rules, key);
    for (PreparedRule& rule : rules) {
      rule.neededBits = neededBits(rule, m_byteClasses);
      rule.insertedBits =
          m_byteClasses.bits(rule.inserted[0]) | m_byteClasses.bits(rule.inserted[1]);
    }
    found = m_prepared.emplace(key, std::move(rules)).first;
  }
  return found->second;
}

std::string PageConverter::convert(const std::filesystem::path& inputPath,
                                   std::string_view fileName, LineSink& page,
                                   const MessageSink& messages, std::stop_token stop) {
  const std::string key = fileTypeKey(fileName);
  const std::vector<PreparedRule>& rules = rulesFor(key);
  const FileType* type = m_rules.findFileType(key);
  const std::int64_t titleLine = type ? type->titleLine : 0;
  const std::string_view beginSection = type ? std::string_view(type->beginSection) : "";
  const std::string_view endSection = type ? std::string_view(type->endSection) : "";
  const Settings& settings = m_rules.settings;

  FileLineReader reader(inputPath, &m_readBuffer);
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
    // Most rules find nothing on most lines: the line is copied for rewriting only once a rule
    // that may change it comes up, and until then `line` is the reader's own bytes.
    std::string_view line = input;
    bool rewritable = false;
    std::uint64_t lineBits = m_byteClasses.bits(input);
    for (const PreparedRule& rule : rules) {
      using Kind = PreparedRule::Kind;
      if (rule.kind == Kind::UnknownType) {
        messages(RunMessage{MessageKind::ErrorCondition,
                            std::string(kErrorConditionMessage),
                            unknownTypeDetail(*rule.row),
                            std::string(fileName),
                            lineNumber});
        continue;
      }
      if ((lineBits & rule.neededBits) != rule.neededBits) {
        if (rule.kind == Kind::RemoveToEndOfLine) {
          if (rewritable) {
            applyRemoveToEndOfLine(m_line, TextPattern());
          } else {
            line = trimSpaces(line);
          }
        }
        continue;
      }
      if (!rewritable) {
        m_line.assign(line);
        rewritable = true;
      }
      if (!applyPreparedRule(rule, m_line, m_scratch)) {
        bool seen = false;
        for (const Constraint* row : abandonedRules) seen = seen || row == rule.row;
        if (!seen) {
          abandonedRules.push_back(rule.row);
          messages(RunMessage{MessageKind::Warning,
                              "constraint row " + std::to_string(rule.row->rowNumber) +
                                  " never stops rewriting a line of " + inQuotes(fileName) +
                                  "; such lines were left as they were",
                              {},
                              std::string(fileName),
                              lineNumber});
        }
      }
      // What the rule may have put in is counted as present; what it took out still counts, which
      // only costs a search that finds nothing.
      lineBits |= rule.insertedBits;
    }
    if (rewritable) line = m_line;
    const std::string_view trimmed = trimSpaces(line);
    if (lineNumber == titleLine) {
      title.assign(trimmed);
      page.append("<TITLE>");
      page.append(trimmed);
      page.append("</TITLE>");
      page.append(settings.endOfLine);
      page.endLine();
    } else if (!trimmed.empty()) {
      page.appendLine(trimmed, settings.endOfLine);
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
