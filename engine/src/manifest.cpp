#include "loomwick/engine/manifest.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/file_writer.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "loomwick manifest 1";
constexpr std::string_view kHex = "0123456789ABCDEF";

bool needsEscape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

std::string escapeName(std::string_view name) { return percentEncode(name, needsEscape); }

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A text field that may be empty: "=" then the escaped text.
std::string field(std::string_view text) {
  // Appended rather than built with "=" + ..., which GCC 12 at -O3 warns about falsely.
  std::string result = "=";
  result += escapeName(text);
  return result;
}

int hexValue(char c) {
  const std::size_t at = kHex.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> unescapeName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<std::string> unfield(std::string_view text) {
  if (!text.starts_with('=')) return std::nullopt;
  return unescapeName(text.substr(1));
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string_view::npos ? space : space - at));
    if (space == std::string_view::npos) return fields;
    at = space + 1;
  }
}

std::optional<PageSource> parseSource(const std::vector<std::string_view>& fields) {
  PageSource source;
  auto input = unfield(fields[3]);
  auto title = unfield(fields[8]);
  if (!input || !title || !parseNumber(fields[4], source.size) ||
      !parseNumber(fields[5], source.modifiedNs) || !parseNumber(fields[6], source.inode) ||
      !parseNumber(fields[7], source.rulesHash)) {
    return std::nullopt;
  }
  source.input = std::move(*input);
  source.title = std::move(*title);
  return source;
}

// One "name size nanoseconds" line, with the page's source after it where it is known.
bool parseLine(std::string_view line, Manifest& manifest) {
  const std::vector<std::string_view> fields = splitFields(line);
  if (fields.size() != 3 && fields.size() != 9) return false;
  const auto name = unescapeName(fields[0]);
  ManifestEntry entry;
  if (!name || name->empty() || !parseNumber(fields[1], entry.written.size) ||
      !parseNumber(fields[2], entry.written.modifiedNs)) {
    return false;
  }
  if (fields.size() == 9) {
    entry.source = parseSource(fields);
    if (!entry.source) return false;
  }
  manifest[*name] = std::move(entry);
  return true;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(time.tv_nsec);
}

// A change made within this long after the time the input was last looked at may leave its
// size and modification time as they were (file systems keep times in ticks, FAT in 2 s).
constexpr std::int64_t kRacyNs = std::int64_t{2} * 1000000000;

class Fnv1a {
 public:
  void add(std::string_view text) {
    number(text.size());
    for (const char c : text) byte(static_cast<unsigned char>(c));
  }
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  [[nodiscard]] std::uint64_t value() const { return m_hash; }

 private:
  void byte(unsigned char b) {
    m_hash ^= b;
    m_hash *= 0x100000001B3u;
  }
  std::uint64_t m_hash = 0xCBF29CE484222325u;
};

}  // namespace

std::optional<WrittenFile> writtenFileAt(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  WrittenFile file;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modifiedNs = nanoseconds(status.st_mtim);
  return file;
}

std::optional<PageSource> pageSourceAt(const fs::path& path, std::string input) {
  struct stat status {};
  timespec now{};
  if (::stat(path.c_str(), &status) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::nullopt;
  }
  PageSource source;
  source.modifiedNs = nanoseconds(status.st_mtim);
  if (source.modifiedNs > nanoseconds(now) - kRacyNs) return std::nullopt;
  source.input = std::move(input);
  source.size = static_cast<std::uint64_t>(status.st_size);
  source.inode = static_cast<std::uint64_t>(status.st_ino);
  return source;
}

namespace {

void addTables(Fnv1a& hash, const Rules& rules) {
  hash.number(rules.fileTypes.size());
  for (const FileType& type : rules.fileTypes) {
    hash.add(type.identifier);
    hash.number(static_cast<std::uint64_t>(type.titleLine));
    hash.add(type.beginSection);
    hash.add(type.endSection);
    hash.add(type.groupId);
  }
  hash.number(rules.groups.size());
  for (const Group& group : rules.groups) {
    hash.add(group.groupId);
    hash.add(group.header);
    hash.add(group.footer);
  }
  hash.number(rules.constraints.size());
  for (const Constraint& row : rules.constraints) {
    hash.number(row.fileType ? 1 : 0);
    hash.add(row.fileType.value_or(""));
    hash.number(row.type ? 1 : 0);
    hash.number(static_cast<std::uint64_t>(row.type.value_or(0)));
    for (const std::string* text :
         {&row.searchString, &row.replaceString, &row.rFirst, &row.rLast}) {
      hash.add(*text);
    }
    hash.number(row.caseSensitive ? 1 : 0);
    hash.number(static_cast<std::uint64_t>(row.rowNumber));
  }
}

void addSettings(Fnv1a& hash, const Rules& rules) {
  const Settings& settings = rules.settings;
  for (const std::string* text :
       {&settings.endOfLine, &settings.header, &settings.footer, &settings.indexPageName}) {
    hash.add(*text);
  }
  const SiteOptions& options = rules.options;
  hash.number(static_cast<std::uint64_t>(options.pageNames));
  hash.number(options.escapeText ? 1 : 0);
  hash.number(options.keepLayout ? 1 : 0);
  hash.number(static_cast<std::uint64_t>(options.inputEncoding));
  hash.add(options.titleTemplate);
  hash.add(options.indexEntry);
  hash.number(static_cast<std::uint64_t>(options.indexSort));
}

}  // namespace

// Every field of the snapshot, in table order: any change of a rule, setting, site option, type
// or group gives a new number. A field added to Rules must be added here.
std::uint64_t rulesHash(const Rules& rules, std::string_view inputFolder, char separator) {
  Fnv1a hash;
  hash.add(inputFolder);
  hash.number(static_cast<unsigned char>(separator));
  addSettings(hash, rules);
  addTables(hash, rules);
  return hash.value();
}

std::string manifestText(const Manifest& manifest) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [name, entry] : manifest) {
    text += escapeName(name) + ' ' + std::to_string(entry.written.size) + ' ' +
            std::to_string(entry.written.modifiedNs);
    if (const auto& source = entry.source) {
      text += ' ' + field(source->input) + ' ' + std::to_string(source->size) + ' ' +
              std::to_string(source->modifiedNs) + ' ' + std::to_string(source->inode) + ' ' +
              std::to_string(source->rulesHash) + ' ' + field(source->title);
    }
    text += '\n';
  }
  return text;
}

std::optional<Manifest> parseManifest(std::string_view text) {
  Manifest manifest;
  bool header = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (header ? line != kHeader : !parseLine(line, manifest)) return std::nullopt;
    header = false;
  }
  if (header) return std::nullopt;
  return manifest;
}

std::optional<Manifest> readManifest(const fs::path& folder) {
  const fs::path path = folder / kManifestName;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) {
    throw Error("cannot read the manifest " + inQuotes(path) + ": it is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    throw Error("cannot read the manifest " + inQuotes(path) + ": " + std::strerror(errno));
  }
  auto manifest = parseManifest(text);
  if (!manifest) throw Error("the manifest " + inQuotes(path) + " is damaged");
  return manifest;
}

void ManifestKeeper::wrote(const std::string& name, std::optional<PageSource> source) {
  if (const auto file = writtenFileAt(m_folder / name)) {
    m_written[name] = ManifestEntry{*file, std::move(source)};
  }
}

const ManifestEntry* ManifestKeeper::unchanged(const std::string& name) const {
  if (!m_previous) return nullptr;
  const auto it = m_previous->find(name);
  return it != m_previous->end() && stillAsWritten(name, it->second.written) ? &it->second
                                                                             : nullptr;
}

bool ManifestKeeper::stillAsWritten(const std::string& name, const WrittenFile& file) const {
  return writtenFileAt(m_folder / name) == file;
}

std::vector<std::string> ManifestKeeper::removeStale() {
  std::vector<std::string> removed;
  if (!m_previous) return removed;
  for (auto it = m_previous->begin(); it != m_previous->end();) {
    const auto& [name, entry] = *it;
    if (!m_written.contains(name) && stillAsWritten(name, entry.written) &&
        ::unlink((m_folder / name).c_str()) == 0) {
      removed.push_back(name);
      it = m_previous->erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void ManifestKeeper::save() const {
  Manifest manifest = m_written;
  if (m_previous) {
    for (const auto& [name, entry] : *m_previous) {
      if (!manifest.contains(name) && stillAsWritten(name, entry.written)) {
        manifest.emplace(name, entry);
      }
    }
  }
  writeManifest(m_folder, manifest);
}

void writeManifest(const fs::path& folder, const Manifest& manifest) {
  AtomicFileWriter writer(folder / kManifestName);
  writer.append(manifestText(manifest));
  writer.commit();
}

}  // namespace loomwick::engine
