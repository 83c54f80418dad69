#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "loomwick/engine/detail/autolink.h"
#include "loomwick/engine/detail/encoding.h"
#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/markdown.h"
#include "loomwick/engine/detail/rule_notes.h"
#include "loomwick/engine/detail/templates.h"
#include "loomwick/engine/detail/text_rules.h"
#include "loomwick/engine/rules.h"
#include "loomwick/engine/run_observer.h"

namespace loomwick::engine {

using MessageSink = std::function<void(RunMessage)>;

// Thrown out of a conversion when the run's stop token fires.
struct ConversionStopped {};

// Thrown out of a conversion, before anything is written, when the input is binary (see
// inspectInputStart) and the Binary option is not "convert".
struct BinaryInput {};

// A Constraints row made ready for one file type: the operation it selects and its texts in the
// roles the operation takes.
struct PreparedRule {
  enum class Kind {
    SearchAndReplace,
    RemoveBlocks,
    RemoveToEndOfLine,
    ReplaceFormatting,
    ReplaceFormattingToEndOfLine,
    HeaderLine,
    UnknownType,
  };
  Kind kind = Kind::UnknownType;
  std::string_view first;   // search text or begin marker
  std::string_view second;  // replacement or end marker
  std::string_view front;
  std::string_view back;
  bool caseSensitive = false;
  bool plainBlocks = false;  // a ReplaceFormatting rule that plainBlocks() allows
  const Constraint* row = nullptr;
  // `first` and `second` made ready for searching, for the kinds that search.
  TextPattern firstPattern;
  TextPattern secondPattern;
  // The texts whose bytes the rule may put into a line.
  std::array<std::string_view, 2> inserted;
  // Set by the converter (see ByteClasses): a line whose bits lack one of neededBits passes the
  // rule unchanged (but for the trimming of RemoveToEndOfLine), so the rule is not run on it;
  // insertedBits are the bits of `inserted`.
  std::uint64_t neededBits = 0;
  std::uint64_t insertedBits = 0;
};

// `row` made ready to apply; the views point into `row`.
[[nodiscard]] PreparedRule prepareRule(const Constraint& row);

// Rewrites `line` by `rule`, as a run does. False when a ReplaceFormatting rule was abandoned
// (it would never stop); `line` is then as it was. An UnknownType rule leaves the line alone.
// `firstAt` as for the functions of text_rules.h.
bool applyPreparedRule(const PreparedRule& rule, std::string& line, RuleScratch& scratch,
                       std::size_t firstAt = kSearchFirst);

// The rows of `rules` that apply to files of type `key`, in table order: rows whose FileType is
// the key exactly or "GEN". The views point into `rules`.
[[nodiscard]] std::vector<PreparedRule> prepareRules(const Rules& rules, std::string_view key);

// The rules of one file type as a converter runs them: besides the rules, each one's needed bits
// side by side, so that the rules a line may meet are found for all of them at once.
struct PreparedRuleSet {
  std::vector<PreparedRule> rules;
  // Rules run on a line even where its bits lack theirs: those of unknown Type (each line is
  // reported) and RemoveToEndOfLine (which trims every line).
  std::uint64_t alwaysRun = 0;
  // By byte k of a line's bits and its value: the rules that need a bit of that byte the value
  // lacks. The rules a line may meet are then those no byte of its bits rules out, found with
  // eight lookups however many rules there are.
  std::array<std::array<std::uint64_t, 256>, 8> ruledOut{};

  // Made once every rule's neededBits is set.
  void index();
  // Whether the rules fit the 64-bit masks below; a longer list is run one rule at a time.
  [[nodiscard]] bool masked() const { return rules.size() <= 64; }
  // The rules whose needed bits all lie in `lineBits`, as a mask by rule index.
  [[nodiscard]] std::uint64_t candidates(std::uint64_t lineBits) const {
    auto lane = [&](std::size_t k) { return ruledOut[k][(lineBits >> (8 * k)) & 0xFF]; };
    return m_all &
           ~((lane(0) | lane(1)) | (lane(2) | lane(3)) | (lane(4) | lane(5)) | (lane(6) | lane(7)));
  }

 private:
  std::uint64_t m_all = 0;
};

// What the frame texts of a page (Header, Footer, BeginSection, EndSection) may name under
// Placeholders=yes besides {title}, each as it is written into the page (escaped, links whole).
struct PageContext {
  std::string file;      // {file}: the input's name
  std::string path;      // {path}: its path in the input folder
  std::string modified;  // {modified}: the input's date, YYYY-MM-DD
  std::string index;     // {index}: link to its folder's index page
  std::string up;        // {up}: link to the parent folder's index page; empty at the top
  std::string prev;      // {prev}, {next}: links to the neighbouring pages; empty at the ends
  std::string next;
  std::string home;  // {home}: link to the top index page
};

// The frame placeholders filled from `context`, {title} with `title`; the views point into both.
[[nodiscard]] std::array<TemplateField, 9> frameFields(const PageContext& context,
                                                       std::string_view title);

// The frame placeholders a run fills for the page of the input `name` (its path in the input
// folder `inputFolder`, which ends in the separator), its neighbours as the run finds them.
// Throws loomwick::Error when the file's folder cannot be listed.
[[nodiscard]] PageContext runPageContextOf(const std::string& inputFolder, std::string_view name,
                                           const Rules& rules);

// Whether the input at `path` is binary by its first bytes (see inspectInputStart), as a run
// finds it before it reads the file; a file that cannot be read is not.
[[nodiscard]] bool isBinaryInput(const std::string& path);

// A title as plain text for the head of a page: markup removed, the five common character
// references read, and what remains escaped for HTML ("&", "<", ">", '"').
[[nodiscard]] std::string titleAsText(std::string_view title);

// Converts input files into pages. Holds reusable buffers: use one per thread.
class TextDecoder;
class FileLineReader;

// For PageConverter: every "Error condition" of a file is reported.
inline constexpr std::uint64_t kAllErrorConditions = UINT64_MAX;

class PageConverter {
 public:
  // Of the lines that meet one rule of unknown Type in one file, the first
  // `errorConditionsShown` are reported one by one and the rest by one message that counts them.
  explicit PageConverter(const Rules& rules,
                         std::uint64_t errorConditionsShown = kAllErrorConditions);
  ~PageConverter();
  PageConverter(PageConverter&&) noexcept;
  PageConverter(const PageConverter&) = delete;
  PageConverter& operator=(const PageConverter&) = delete;

  // Writes the page of the file at `inputPath` (whose bare name is `fileName`) to `page` and
  // returns its title. Reports rules with an unknown Type and abandoned rules through `messages`.
  // Throws loomwick::Error when the file cannot be read, ConversionStopped when `stop` fires.
  std::string convert(const std::filesystem::path& inputPath, std::string_view fileName,
                      LineSink& page, const MessageSink& messages, std::stop_token stop = {});
  // The same, for a caller that has already looked up the file's type.
  std::string convert(const std::filesystem::path& inputPath, std::string_view fileName,
                      const FileTypeMatch& type, LineSink& page, const MessageSink& messages,
                      std::stop_token stop = {});

  // Where the run's files have their pages, for the links of Markdown pages to them; `links` must
  // outlive the conversions. Without it, links are left as written.
  void setPageLinks(const PageLinks* links) { m_pageLinks = links; }

  // Told of each change a rule makes to a line, in line and rule order, for showing what rules
  // do; the line is as the rule met it and as it left it.
  using RuleTracer = std::function<void(std::int64_t lineNumber, const Constraint& row,
                                        std::string_view before, std::string_view after)>;
  void traceRules(RuleTracer tracer) {
    m_tracer = std::move(tracer);
    m_plainRules = !m_tracer && m_changes == nullptr;
  }

  // From now on each rule's first change of a line is marked in `changes` (nullptr: not looked
  // for), which must outlive the conversions and be made from the same rules.
  void recordChanges(RuleChanges* changes) {
    m_changes = changes;
    m_plainRules = !m_tracer && m_changes == nullptr;
  }

  // A page without a title takes the file's name as given to convert() (its path in the tree)
  // instead of its whole input path.
  void titleFallsBackToName() { m_nameAsFallback = true; }

  // Under Placeholders=yes, the next convert() fills the frame texts of its page from `context`
  // (which must live through that call); nullptr leaves them as they are.
  void setPageContext(const PageContext* context) { m_context = context; }

 private:
  struct FileRun;

  const PreparedRuleSet& rulesFor(const std::string& key);
  static void appendSection(LineSink& page, std::string_view text, bool skipBlank);
  // Files up to this size are read once when their encoding must be found out.
  static constexpr std::size_t kWholeFileLimit = 256 * 1024;
  void chooseDecoding(FileLineReader& reader, FileRun& file, const std::stop_token& stop);
  // What the file's first bytes say it holds, when an option asks; Text otherwise.
  InputStart inspect(FileLineReader& reader);
  // The whole UTF-16 file decoded into m_wideText; warns once when it is malformed.
  void decodeWideFile(FileLineReader& reader, bool bigEndian, FileRun& file);
  template <typename Lines>
  void convertLines(Lines& lines, FileRun& file, const std::stop_token& stop);
  void writeFramed(LineSink& page, const FileType* type, std::string_view title,
                   std::string_view fileName);
  bool isUtf8File(FileLineReader& reader, const std::stop_token& stop);
  // The input line decoded as the options say; a view of `input` or of a buffer.
  std::string_view prepareInput(std::string_view input, FileRun& file);
  void writeLine(std::string_view line, FileRun& file);
  // A Markdown file's lines after the rules, into m_markdown, one text.
  template <typename Lines>
  void readMarkdown(Lines& lines, FileRun& file, const std::stop_token& stop);
  // The page of the Markdown in m_markdown; returns its title.
  // Under `framed` the header, footer and sections are left to writeFramed().
  std::string renderMarkdownPage(FileRun& file, std::string_view beginSection,
                                 std::string_view endSection, bool framed);
  // The page's lines from `html`, one per "\n"-ended line.
  static void appendHtmlLines(LineSink& page, std::string_view html);
  std::string fallbackTitle(const std::filesystem::path& inputPath);
  // The line after the constraint pass; a view of the input, of a rule's text or of m_line.
  // `inputBits` are the bits of `input`.
  std::string_view applyRules(std::string_view input, std::uint64_t inputBits, FileRun& file);
  // The same without a tracer; under kWatched each rule's first change goes to m_changes.
  template <bool kWatched>
  std::string_view applyRulesOf(std::string_view input, std::uint64_t inputBits, FileRun& file);
  // The line as one rule of the pass leaves it; `line` stays a view of the input or of a rule's
  // text until a rule changes it, and is m_line from then on.
  struct LineState {
    std::string_view line;
    std::uint64_t bits = 0;
    bool rewritable = false;
  };
  template <bool kWatched>
  void applyRule(const PreparedRule& rule, LineState& state, FileRun& file);
  // applyRules one rule at a time, for m_tracer.
  std::string_view applyRulesTraced(std::string_view input, FileRun& file);
  void reportUnknownType(const PreparedRule& rule, FileRun& file) const;
  void reportUnknownTypeCounts(FileRun& file) const;
  static void reportAbandoned(const PreparedRule& rule, FileRun& file);

  const Rules& m_rules;
  std::uint64_t m_errorConditionsShown;
  std::unique_ptr<TextDecoder> m_decoder;  // made when a file needs decoding
  std::string m_decoded;
  std::string m_escaped;
  std::unordered_map<std::string, PreparedRuleSet> m_prepared;
  std::unordered_set<std::string> m_keysOfRows;  // the FileType values of the rows
  inline static const std::string kNoKey;
  RuleScratch m_scratch;
  std::string m_line;
  ByteClasses m_byteClasses;  // made from every rule of m_rules before any is used
  std::vector<char> m_readBuffer;
  std::vector<char> m_checkBuffer;  // for files too long to be decided in m_readBuffer
  std::vector<char> m_startBuffer;  // a file's first bytes, when they are inspected
  std::string m_wideBytes;          // a UTF-16 file as read
  std::string m_wideText;           // and decoded
  std::uint64_t m_escapeBits = 0;   // of the bytes escaping changes, when it is on
  RuleTracer m_tracer;
  bool m_nameAsFallback = false;
  const PageContext* m_context = nullptr;
  // Under Placeholders=yes a blank TitleTemplate leaves the title line out: the frame shows it.
  bool m_titleInFrameOnly = false;
  StringSink m_body;  // a page's lines, held while its title is not known
  std::string m_traceBefore;
  RuleChanges* m_changes = nullptr;
  bool m_plainRules = true;    // neither m_tracer nor m_changes: rules run the fastest way
  std::string m_changeBefore;  // a line before a rule whose first change is looked for
  MarkdownTypes m_markdownTypes;
  const PageLinks* m_pageLinks = nullptr;
  std::string m_markdown;  // a Markdown file's text after the rules
  std::string m_html;      // and rendered
  std::string m_linked;    // a line with its URLs made links
};

}  // namespace loomwick::engine
