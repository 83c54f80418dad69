#include "loomwick/engine/detail/page.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/line_reader.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kGeneralFileType = "GEN";

bool isBlank(std::string_view text) { return trimSpaces(text).empty(); }

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::array<TemplateField, 9> frameFields(const PageContext& context, std::string_view title) {
  return {{{"{title}", title},
           {"{file}", context.file},
           {"{path}", context.path},
           {"{modified}", context.modified},
           {"{index}", context.index},
           {"{up}", context.up},
           {"{prev}", context.prev},
           {"{next}", context.next},
           {"{home}", context.home}}};
}

std::string titleAsText(std::string_view title) {
  static constexpr std::array<std::pair<std::string_view, char>, 6> kReferences{{{"&amp;", '&'},
                                                                                 {"&lt;", '<'},
                                                                                 {"&gt;", '>'},
                                                                                 {"&quot;", '"'},
                                                                                 {"&#39;", '\''},
                                                                                 {"&apos;", '\''}}};
  std::string text;
  bool inTag = false;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    if (inTag) {
      inTag = c != '>';
      continue;
    }
    if (c == '<') {
      inTag = true;
      continue;
    }
    if (c == '&') {
      const auto reference = std::ranges::find_if(
          kReferences, [&](const auto& r) { return title.substr(i).starts_with(r.first); });
      if (reference != kReferences.end()) {
        text += reference->second;
        i += reference->first.size() - 1;
        continue;
      }
    }
    text += c;
  }
  std::string escaped;
  escapeHtml(trimSpaces(text), escaped);
  std::string out;
  for (const char c : escaped) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

PreparedRule prepareRule(const Constraint& row) {
  PreparedRule rule;
  rule.row = &row;
  rule.caseSensitive = row.caseSensitive;
  rule.first = row.searchString;
  rule.second = row.replaceString;
  using Kind = PreparedRule::Kind;
  const std::optional<ConstraintKind> kind = constraintKindOf(row.type);
  if (!kind) {
    rule.kind = Kind::UnknownType;
  } else {
    switch (*kind) {
      case ConstraintKind::SearchAndReplace:
        rule.kind = Kind::SearchAndReplace;
        rule.first = trimSpaces(row.searchString);
        rule.second = trimSpaces(row.replaceString);
        break;
      case ConstraintKind::RemoveBlocks:
        rule.kind =
            row.replaceString == kEndOfLineMarker ? Kind::RemoveToEndOfLine : Kind::RemoveBlocks;
        break;
      case ConstraintKind::ReplaceFormatting:
        rule.kind = row.replaceString == kEndOfLineMarker ? Kind::ReplaceFormattingToEndOfLine
                                                          : Kind::ReplaceFormatting;
        rule.front = row.rFirst;
        rule.back = row.rLast;
        break;
      case ConstraintKind::IdentifyHeaderLines:
        // The line must equal the search text, both trimmed: trimmed here once.
        rule.kind = Kind::HeaderLine;
        rule.first = trimSpaces(row.searchString);
        break;
    }
  }
  rule.firstPattern = TextPattern(rule.first, rule.caseSensitive);
  rule.secondPattern = TextPattern(rule.second, rule.caseSensitive);
  rule.plainBlocks = rule.kind == Kind::ReplaceFormatting &&
                     plainBlocks(rule.firstPattern, rule.secondPattern, rule.front, rule.back);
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

bool applyPreparedRule(const PreparedRule& rule, std::string& line, RuleScratch& scratch,
                       std::size_t firstAt) {
  using Kind = PreparedRule::Kind;
  switch (rule.kind) {
    case Kind::SearchAndReplace:
      applySearchAndReplace(line, rule.firstPattern, rule.second, scratch, firstAt);
      break;
    case Kind::RemoveBlocks:
      applyRemoveBlocks(line, rule.firstPattern, rule.secondPattern, scratch, firstAt);
      break;
    case Kind::RemoveToEndOfLine:
      applyRemoveToEndOfLine(line, rule.firstPattern, firstAt);
      break;
    case Kind::ReplaceFormatting:
      if (rule.plainBlocks) {
        applyPlainBlockFormatting(line, rule.firstPattern, rule.front, rule.back, scratch, firstAt);
        return true;
      }
      return applyReplaceFormatting(
          line, rule.firstPattern, rule.secondPattern, rule.front, rule.back, scratch, firstAt);
    case Kind::ReplaceFormattingToEndOfLine:
      applyReplaceFormattingToEndOfLine(line, rule.firstPattern, rule.front, rule.back, firstAt);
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
      return classes.require(rule.first, true);
    case Kind::UnknownType:
      break;
  }
  return 0;
}

std::string unknownTypeDetail(const Constraint& row) {
  std::string detail = "constraint row " + std::to_string(row.rowNumber);
  if (row.type) return detail + " has Type " + std::to_string(*row.type);
  if (!row.typeText.empty()) {
    return detail + " has Type " + inQuotes(row.typeText) + ", which is not a whole number";
  }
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

void PreparedRuleSet::index() {
  if (!masked()) return;
  using Kind = PreparedRule::Kind;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    m_all |= bit;
    if (rules[i].kind == Kind::UnknownType || rules[i].kind == Kind::RemoveToEndOfLine) {
      alwaysRun |= bit;
    }
  }
  for (std::size_t k = 0; k < 8; ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      const std::uint64_t missing = (std::uint64_t{0xFF} & ~value) << (8 * k);
      for (std::size_t i = 0; i < rules.size(); ++i) {
        if ((rules[i].neededBits & missing) != 0) ruledOut[k][value] |= std::uint64_t{1} << i;
      }
    }
  }
}

const PreparedRuleSet& PageConverter::rulesFor(const std::string& key) {
  // A key that no row names has the general rows alone, the same set as the empty key (which
  // matches no row): a folder of many different name endings shares that one set.
  const std::string& setKey = m_keysOfRows.contains(key) ? key : kNoKey;
  auto found = m_prepared.find(setKey);
  if (found == m_prepared.end()) {
    PreparedRuleSet set;
    set.rules = prepareRules(m_rules, setKey);
    for (PreparedRule& rule : set.rules) {
      rule.neededBits = neededBits(rule, m_byteClasses);
      rule.insertedBits =
          m_byteClasses.bits(rule.inserted[0]) | m_byteClasses.bits(rule.inserted[1]);
    }
    set.index();
    found = m_prepared.emplace(setKey, std::move(set)).first;
  }
  return found->second;
}

// One file's conversion: what it has read so far and where its page goes.
struct PageConverter::FileRun {
  std::string_view fileName;
  const PreparedRuleSet& ruleSet;
  LineSink& page;
  const MessageSink& messages;
  std::int64_t titleLine = 0;
  bool decode = false;     // the file's bytes go through m_decoder
  bool checkUtf8 = false;  // warn once when a line is not UTF-8
  std::int64_t lineNumber = 0;
  std::string title{};
  std::optional<std::string> markdownTitleLine{};  // a Markdown file's title line, as plain text
  AutolinkState autolink{};
  std::vector<const Constraint*> abandonedRules{};
  // Lines met per rule of unknown Type, by rule; filled once such a rule meets a line.
  std::vector<std::uint64_t> unknownTypeCounts{};
};

PageConverter::PageConverter(const Rules& rules, std::uint64_t errorConditionsShown)
    : m_rules(rules),
      m_errorConditionsShown(errorConditionsShown),
      m_markdownTypes(rules.options.markdownTypes) {
  // Every rule's bytes are known before any line is summed up, so the bits of a line taken
  // early hold every bit a later file's rules look at.
  for (const Constraint& row : rules.constraints) {
    static_cast<void>(neededBits(prepareRule(row), m_byteClasses));
    if (row.fileType && !row.fileType->empty()) m_keysOfRows.insert(*row.fileType);
  }
  m_titleInFrameOnly = rules.options.placeholders && isBlank(rules.options.titleTemplate);
  if (rules.options.escapeText) {
    for (const std::string_view special : {"&", "<", ">"}) {
      m_escapeBits |= m_byteClasses.require(special, true);
    }
  }
  m_byteClasses.vectorise();
}

PageConverter::~PageConverter() = default;
PageConverter::PageConverter(PageConverter&&) noexcept = default;

std::string PageConverter::convert(const std::filesystem::path& inputPath,
                                   std::string_view fileName, LineSink& page,
                                   const MessageSink& messages, std::stop_token stop) {
  return convert(
      inputPath, fileName, m_rules.fileTypeOf(fileName), page, messages, std::move(stop));
}

std::string PageConverter::convert(const std::filesystem::path& inputPath,
                                   std::string_view fileName, const FileTypeMatch& type,
                                   LineSink& page, const MessageSink& messages,
                                   std::stop_token stop) {
  // A frame that names the title is written once the title is known: the lines wait in m_body.
  const bool framed = m_context != nullptr && m_rules.options.placeholders;
  if (framed) {
    m_body.text.clear();
    m_body.setLineEnding(page.lineEnd() == "\n" ? LineEnding::Lf : LineEnding::CrLf);
  }
  FileRun file{fileName, rulesFor(type.ruleKey), framed ? m_body : page, messages};
  file.titleLine = type.row ? type.row->titleLine : 0;
  FileLineReader reader(inputPath, &m_readBuffer);
  const InputStart start = inspect(reader);
  if (start == InputStart::Binary) throw BinaryInput{};
  const bool wide = start == InputStart::Utf16Le || start == InputStart::Utf16Be;
  if (wide) {
    decodeWideFile(reader, start == InputStart::Utf16Be, file);
  } else {
    chooseDecoding(reader, file, stop);
  }
  const std::string_view beginSection = type.row ? std::string_view(type.row->beginSection) : "";
  const std::string_view endSection = type.row ? std::string_view(type.row->endSection) : "";
  // The lines come from the reader, or from the text a UTF-16 file was decoded to.
  const auto fromLines = [&](const auto& convertFrom) {
    if (wide) {
      const auto fromText = [](void* context, char* buffer, std::size_t size) {
        auto& rest = *static_cast<std::string_view*>(context);
        const std::size_t n = std::min(size, rest.size());
        std::copy_n(rest.data(), n, buffer);
        rest.remove_prefix(n);
        return n;
      };
      std::string_view rest = m_wideText;
      LineSplitter lines(fromText, &rest, false);
      convertFrom(lines);
    } else {
      convertFrom(reader);
    }
  };
  if (!m_markdownTypes.empty() && m_markdownTypes.contains(fileName, type)) {
    fromLines([&](auto& lines) { readMarkdown(lines, file, stop); });
    std::string title = renderMarkdownPage(file, beginSection, endSection, framed);
    if (framed) writeFramed(page, type.row, title, fileName);
    return title;
  }

  if (!framed) {
    appendSection(page, m_rules.settings.header, false);
    appendSection(page, beginSection, true);
  }
  fromLines([&](auto& lines) { convertLines(lines, file, stop); });
  if (framed) {
    writeFramed(page, type.row, file.title, fileName);
  } else {
    appendSection(page, endSection, true);
    appendSection(page, m_rules.settings.footer, false);
  }
  reportUnknownTypeCounts(file);

  if (!file.title.empty()) return std::move(file.title);
  return fallbackTitle(m_nameAsFallback ? std::filesystem::path(std::string(fileName)) : inputPath);
}

// Inlined into convert(), once for each source of lines.
template <typename Lines>
[[gnu::always_inline]] inline void PageConverter::convertLines(Lines& lines, FileRun& file,
                                                               const std::stop_token& stop) {
  const bool escapeText = m_rules.options.escapeText;
  std::string_view input;
  while (lines.next(input)) {
    if (stop.stop_requested()) throw ConversionStopped{};
    ++file.lineNumber;
    std::string_view line = file.decode || file.checkUtf8 ? prepareInput(input, file) : input;
    std::uint64_t bits = m_byteClasses.bits(line);
    // The bytes escaping changes have bits of their own, so the line's bits, which the rules
    // need anyway, tell whether it needs escaping; a shared bit only costs an escaping that
    // changes nothing.
    if (escapeText && (bits & m_escapeBits) != 0) {
      escapeHtml(line, m_escaped);
      line = m_escaped;
      bits = m_byteClasses.bits(line);
    }
    writeLine(applyRules(line, bits, file), file);
  }
}

void PageConverter::writeFramed(LineSink& page, const FileType* type, std::string_view title,
                                std::string_view fileName) {
  std::string shown = titleAsText(title);
  if (shown.empty()) shown = titleAsText(bareNameOf(fileName));
  const std::array<TemplateField, 9> fields = frameFields(*m_context, shown);
  const auto frame = [&](std::string_view text, bool skipBlank) {
    appendSection(page, expandTemplate(text, fields), skipBlank);
  };
  frame(m_rules.settings.header, false);
  if (type != nullptr) frame(type->beginSection, true);
  page.append(m_body.text);
  if (type != nullptr) frame(type->endSection, true);
  frame(m_rules.settings.footer, false);
}

InputStart PageConverter::inspect(FileLineReader& reader) {
  const bool binaryMatters = m_rules.options.binary != BinaryHandling::Convert;
  if (!binaryMatters && m_rules.options.inputEncoding != InputEncoding::Auto) {
    return InputStart::Text;
  }
  m_startBuffer.resize(kInputStartBytes);
  std::string_view first;
  reader.visitBytes(m_startBuffer, [&first](std::string_view chunk) {
    first = chunk;
    return false;
  });
  const InputStart start = inspectInputStart(first);
  if (start == InputStart::Binary && !binaryMatters) return InputStart::Text;
  // UTF-16 is decoded only where the encoding is found out; elsewhere its bytes pass as before.
  if (start != InputStart::Binary && m_rules.options.inputEncoding != InputEncoding::Auto) {
    return InputStart::Text;
  }
  return start;
}

void PageConverter::decodeWideFile(FileLineReader& reader, bool bigEndian, FileRun& file) {
  m_wideBytes.clear();
  m_checkBuffer.resize(kWholeFileLimit);
  reader.visitBytes(m_checkBuffer, [this](std::string_view chunk) {
    m_wideBytes.append(chunk);
    return true;
  });
  if (!decodeUtf16(m_wideBytes, bigEndian, m_wideText)) {
    file.messages(
        RunMessage{MessageKind::Warning,
                   inQuotes(file.fileName) +
                       " is not well-formed UTF-16; what is no character was shown as U+FFFD",
                   {},
                   std::string(file.fileName),
                   0});
  }
}

void PageConverter::chooseDecoding(FileLineReader& reader, FileRun& file,
                                   const std::stop_token& stop) {
  const InputEncoding encoding = m_rules.options.inputEncoding;
  file.checkUtf8 = encoding == InputEncoding::Utf8;
  bool utf8 = true;
  if (encoding == InputEncoding::Auto) {
    // Most files fit the reader's first chunk: they are decided on the bytes it holds, and read
    // once. A longer one is read through once more beforehand.
    const std::optional<std::string_view> whole = reader.readWhole(kWholeFileLimit);
    utf8 = whole ? isValidUtf8(*whole) : isUtf8File(reader, stop);
  }
  file.decode =
      encoding == InputEncoding::Windows1252 || encoding == InputEncoding::Latin1 || !utf8;
  if (file.decode && !m_decoder) {
    m_decoder = std::make_unique<TextDecoder>(
        encoding == InputEncoding::Latin1 ? InputEncoding::Latin1 : InputEncoding::Windows1252);
  }
}

bool PageConverter::isUtf8File(FileLineReader& reader, const std::stop_token& stop) {
  // Read once more, from the converting reader's own descriptor, in a buffer of its own: a file
  // of any size is decided in it. A character may straddle two chunks, so each chunk is checked
  // up to where its last character starts, and that character goes before the next chunk.
  m_checkBuffer.resize(kWholeFileLimit);
  std::string pending;
  const bool valid = reader.visitBytes(m_checkBuffer, [&](std::string_view chunk) {
    if (stop.stop_requested()) throw ConversionStopped{};
    pending.append(chunk);
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(pending[i]); };
    std::size_t start = pending.size();
    while (start > 0 && pending.size() - start < 4 && (byteAt(start - 1) & 0xC0) == 0x80) --start;
    if (start > 0 && byteAt(start - 1) >= 0xC0) --start;
    const bool ok = isValidUtf8(std::string_view(pending).substr(0, start));
    pending.erase(0, start);
    return ok;
  });
  return valid && isValidUtf8(pending);
}

std::string_view PageConverter::prepareInput(std::string_view input, FileRun& file) {
  // ASCII reads the same in every encoding offered, so most lines need no decoding.
  if (file.decode && !isAscii(input)) {
    m_decoder->decode(input, m_decoded);
    input = m_decoded;
  } else if (file.checkUtf8 && !isValidUtf8(input)) {
    file.checkUtf8 = false;
    file.messages(
        RunMessage{MessageKind::Warning,
                   inQuotes(file.fileName) + " is not valid UTF-8; its bytes were copied unchanged",
                   {},
                   std::string(file.fileName),
                   file.lineNumber});
  }
  return input;
}

// The rules see a Markdown file's lines as written, not escaped: escaping would take Markdown's
// own "<" and ">" (autolinks, block quotes) away. Under EscapeText=yes the renderer escapes
// instead, and so also what the rules put in.
template <typename Lines>
void PageConverter::readMarkdown(Lines& lines, FileRun& file, const std::stop_token& stop) {
  m_markdown.clear();
  std::string_view input;
  while (lines.next(input)) {
    if (stop.stop_requested()) throw ConversionStopped{};
    ++file.lineNumber;
    const std::string_view line = file.decode || file.checkUtf8 ? prepareInput(input, file) : input;
    const std::string_view ruled = applyRules(line, m_byteClasses.bits(line), file);
    if (file.lineNumber == file.titleLine) {
      file.markdownTitleLine = markdownPlainText(ruled);
      continue;
    }
    m_markdown.append(ruled);
    m_markdown += '\n';
  }
}

std::string PageConverter::renderMarkdownPage(FileRun& file, std::string_view beginSection,
                                              std::string_view endSection, bool framed) {
  std::optional<std::string>& titleLine = file.markdownTitleLine;
  const FrontMatter matter = readFrontMatter(m_markdown);
  m_html.clear();
  std::string heading;
  MarkdownOptions options;
  options.escapeText = m_rules.options.escapeText;
  options.links = m_pageLinks;
  options.inputPath = file.fileName;
  std::string givenTitle;
  if (m_titleInFrameOnly) {
    options.markTitleHeading = true;
    if (titleLine && !titleLine->empty()) {
      givenTitle = *titleLine;
    } else {
      escapeHtml(matter.title, givenTitle);
    }
    options.title = givenTitle;
  }
  renderMarkdown(std::string_view(m_markdown).substr(matter.length), options, m_html, &heading);

  LineSink& page = file.page;
  if (!framed) {
    appendSection(page, m_rules.settings.header, false);
    appendSection(page, beginSection, true);
  }
  if (titleLine && !m_titleInFrameOnly) {
    const std::array<TemplateField, 1> fields{{{"{title}", *titleLine}}};
    appendSection(page, expandTemplate(m_rules.options.titleTemplate, fields), false);
  }
  appendHtmlLines(page, m_html);
  if (!framed) {
    appendSection(page, endSection, true);
    appendSection(page, m_rules.settings.footer, false);
  }
  reportUnknownTypeCounts(file);

  if (titleLine && !titleLine->empty()) return std::move(*titleLine);
  std::string title;
  if (!matter.title.empty()) {
    escapeHtml(matter.title, title);
  } else if (!heading.empty()) {
    title = std::move(heading);
  } else {
    escapeHtml(file.fileName, title);
  }
  return title;
}

void PageConverter::appendHtmlLines(LineSink& page, std::string_view html) {
  std::size_t from = 0;
  while (from < html.size()) {
    std::size_t end = html.find('\n', from);
    if (end == std::string_view::npos) end = html.size();
    page.append(html.substr(from, end - from));
    page.endLine();
    from = end + 1;
  }
}

// Inlined into the loop over lines, which is all that calls it.
[[gnu::always_inline]] inline void PageConverter::writeLine(std::string_view line, FileRun& file) {
  const std::string& endOfLine = m_rules.settings.endOfLine;
  if (m_rules.options.autolink && file.lineNumber != file.titleLine &&
      autolinkLine(line, m_linked, file.autolink)) {
    line = m_linked;
  }
  if (file.lineNumber == file.titleLine) {
    const std::string_view trimmed = trimSpaces(line);
    file.title.assign(trimmed);
    if (m_titleInFrameOnly) return;
    const std::array<TemplateField, 1> fields{{{"{title}", trimmed}}};
    file.page.appendLine(expandTemplate(m_rules.options.titleTemplate, fields), endOfLine);
  } else if (m_rules.options.keepLayout) {
    // Only the end is trimmed, and a blank line stays as a line of its own.
    const std::size_t last = line.find_last_not_of(' ');
    file.page.appendLine(line.substr(0, last == std::string_view::npos ? 0 : last + 1), endOfLine);
  } else if (const std::string_view trimmed = trimSpaces(line); !trimmed.empty()) {
    file.page.appendLine(trimmed, endOfLine);
  }
}

std::string PageConverter::fallbackTitle(const std::filesystem::path& inputPath) {
  std::string title(trimSpaces(inputPath.string()));
  if (m_rules.options.inputEncoding == InputEncoding::Auto && !isValidUtf8(title)) {
    if (!m_decoder) m_decoder = std::make_unique<TextDecoder>(InputEncoding::Windows1252);
    m_decoder->decode(std::string(title), title);
  }
  if (m_rules.options.escapeText && needsHtmlEscape(title)) {
    escapeHtml(std::string(title), title);
  }
  return title;
}

void PageConverter::appendSection(LineSink& page, std::string_view text, bool skipBlank) {
  if (skipBlank && isBlank(text)) return;
  page.append(text);
  page.endLine();
}

std::string_view PageConverter::applyRules(std::string_view input, std::uint64_t inputBits,
                                           FileRun& file) {
  // One test a line for the ways most runs do not take.
  if (!m_plainRules) [[unlikely]] {
    if (m_tracer) return applyRulesTraced(input, file);
    return applyRulesOf<true>(input, inputBits, file);
  }
  return applyRulesOf<false>(input, inputBits, file);
}

template <bool kWatched>
std::string_view PageConverter::applyRulesOf(std::string_view input, std::uint64_t inputBits,
                                             FileRun& file) {
  // Most rules find nothing on most lines: the line is copied for rewriting only once a rule
  // changes it, and until then it is the reader's own bytes.
  LineState state{input, inputBits};
  const PreparedRuleSet& set = file.ruleSet;
  if (!set.masked()) {
    for (const PreparedRule& rule : set.rules) applyRule<kWatched>(rule, state, file);
    return state.line;
  }
  // Only the rules whose bytes the line holds are visited, in table order. A rule that puts new
  // bytes in may wake later rules, so their mask is taken again then.
  std::uint64_t visit = set.candidates(state.bits) | set.alwaysRun;
  while (visit != 0) {
    const auto index = static_cast<unsigned>(std::countr_zero(visit));
    visit &= visit - 1;
    const std::uint64_t before = state.bits;
    applyRule<kWatched>(set.rules[index], state, file);
    if (state.bits != before) {
      const std::uint64_t later = ~((std::uint64_t{2} << index) - 1);
      visit |= set.candidates(state.bits) & later;
    }
  }
  return state.line;
}

// Inlined into the loops that run it: it is called for every rule a line may meet.
template <bool kWatched>
[[gnu::always_inline]] inline void PageConverter::applyRule(const PreparedRule& rule,
                                                            LineState& state, FileRun& file) {
  using Kind = PreparedRule::Kind;
  if (rule.kind == Kind::UnknownType) {
    reportUnknownType(rule, file);
    return;
  }
  const bool mayMatch = (state.bits & rule.neededBits) == rule.neededBits;
  if (rule.kind == Kind::HeaderLine) {
    // Replaces the whole line or nothing: the result is the rule's own text, never a copy.
    if (mayMatch && trimSpaces(state.line) == rule.first) {
      if (kWatched && state.line != rule.second) m_changes->setChanged(*rule.row);
      state.line = rule.second;
      state.rewritable = false;
      state.bits |= rule.insertedBits;
    }
    return;
  }
  if (!mayMatch) {
    // Nothing to find, but RemoveToEndOfLine trims every line it meets.
    if (rule.kind == Kind::RemoveToEndOfLine) {
      if (state.rewritable) {
        applyRemoveToEndOfLine(m_line, TextPattern());
        state.line = m_line;
      } else {
        state.line = trimSpaces(state.line);
      }
    }
    return;
  }
  // Every other kind starts by finding its first text, which is done on the line as it is: a
  // line the rule leaves alone is not copied.
  const std::size_t firstAt = rule.firstPattern.find(state.line, 0);
  if (!state.rewritable) {
    if (firstAt == std::string_view::npos) {
      if (rule.kind == Kind::RemoveToEndOfLine) state.line = trimSpaces(state.line);
      return;
    }
    m_line.assign(state.line);
    state.rewritable = true;
  }
  // Until the rule's first change, the line is kept to see whether it changes; the trimming
  // RemoveToEndOfLine gives every line is no change of its own.
  const bool watched =
      kWatched && firstAt != std::string_view::npos && !m_changes->changed(*rule.row);
  if (watched) m_changeBefore.assign(m_line);
  if (!applyPreparedRule(rule, m_line, m_scratch, firstAt)) reportAbandoned(rule, file);
  if (watched && m_line != m_changeBefore) m_changes->setChanged(*rule.row);
  state.line = m_line;
  // What the rule may have put in is counted as present; what it took out still counts, which
  // only costs a search that finds nothing.
  state.bits |= rule.insertedBits;
}

std::string_view PageConverter::applyRulesTraced(std::string_view input, FileRun& file) {
  // Every rule runs, without the byte test that passes most of them over: the results are the
  // same, and each rule's change can be seen.
  m_line.assign(input);
  for (const PreparedRule& rule : file.ruleSet.rules) {
    if (rule.kind == PreparedRule::Kind::UnknownType) {
      reportUnknownType(rule, file);
      continue;
    }
    m_traceBefore = m_line;
    if (!applyPreparedRule(rule, m_line, m_scratch)) reportAbandoned(rule, file);
    if (m_line == m_traceBefore) continue;
    if (m_changes != nullptr) m_changes->setChanged(*rule.row);
    m_tracer(file.lineNumber, *rule.row, m_traceBefore, m_line);
  }
  return m_line;
}

void PageConverter::reportUnknownType(const PreparedRule& rule, FileRun& file) const {
  if (m_errorConditionsShown != kAllErrorConditions) {
    // Counted per rule; past the cap a line costs a count, not a held message.
    if (file.unknownTypeCounts.empty()) file.unknownTypeCounts.resize(file.ruleSet.rules.size());
    const auto index = static_cast<std::size_t>(&rule - file.ruleSet.rules.data());
    if (++file.unknownTypeCounts[index] > m_errorConditionsShown) return;
  }
  file.messages(RunMessage{MessageKind::ErrorCondition,
                           std::string(kErrorConditionMessage),
                           unknownTypeDetail(*rule.row),
                           std::string(file.fileName),
                           file.lineNumber});
}

void PageConverter::reportUnknownTypeCounts(FileRun& file) const {
  for (std::size_t i = 0; i < file.unknownTypeCounts.size(); ++i) {
    const std::uint64_t count = file.unknownTypeCounts[i];
    if (count <= m_errorConditionsShown) continue;
    RunMessage message{MessageKind::ErrorCondition,
                       "... and " + groupedNumber(count - m_errorConditionsShown) +
                           " more for constraint row " +
                           std::to_string(file.ruleSet.rules[i].row->rowNumber) + " in " +
                           std::string(file.fileName),
                       {},
                       std::string(file.fileName),
                       0};
    message.more = count - m_errorConditionsShown;
    file.messages(std::move(message));
  }
}

void PageConverter::reportAbandoned(const PreparedRule& rule, FileRun& file) {
  if (std::ranges::find(file.abandonedRules, rule.row) != file.abandonedRules.end()) return;
  file.abandonedRules.push_back(rule.row);
  file.messages(RunMessage{MessageKind::Warning,
                           "constraint row " + std::to_string(rule.row->rowNumber) +
                               " never stops rewriting a line of " + inQuotes(file.fileName) +
                               "; such lines were left as they were",
                           {},
                           std::string(file.fileName),
                           file.lineNumber});
}

}  // namespace loomwick::engine
