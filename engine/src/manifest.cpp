#include "loomwick/engine/detail/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

#include "loomwick/engine/detail/file_writer.h"
#include "loomwick/engine/detail/path_beneath.h"
#include "loomwick/engine/detail/unique_fd.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

// Texts that entries view: the parsed file's own, and copies in blocks that never move.
class Manifest::Store {
 public:
  explicit Store(std::string text = {}) : m_text(std::move(text)) {}

  [[nodiscard]] std::string_view text() const { return m_text; }

  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > m_room) {
      const std::size_t size = std::max(kBlockSize, text.size());
      m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
      m_at = m_blocks.back().get();
      m_room = size;
    }
    char* const kept = m_at;
    std::memcpy(kept, text.data(), text.size());
    m_at += text.size();
    m_room -= text.size();
    return {kept, text.size()};
  }

 private:
  static constexpr std::size_t kBlockSize = 16 * 1024;
  std::string m_text;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_at = nullptr;
  std::size_t m_room = 0;
};

Manifest::Manifest() : m_store(std::make_unique<Store>()) {}
Manifest::~Manifest() = default;
Manifest::Manifest(Manifest&&) noexcept = default;
Manifest& Manifest::operator=(Manifest&&) noexcept = default;

std::string_view Manifest::keep(std::string_view text) { return m_store->keep(text); }

std::string_view Manifest::parsedText() const { return m_store->text(); }

void Manifest::set(std::string_view name, const WrittenFile& written,
                   const std::optional<RecordedSource>& source) {
  ManifestEntry entry{keep(name), written, std::nullopt, {}};
  if (source) {
    entry.source = *source;
    entry.source->input = keep(source->input);
    entry.source->title = keep(source->title);
  }
  adopt(entry);
}

// Entries mostly come in name order. The few that do not (the index page after its pages) are
// put in their place; past those, the entries are sorted once when next read.
void Manifest::adopt(const ManifestEntry& entry) {
  if (m_sorted && !m_entries.empty() && !(m_entries.back().name < entry.name)) {
    if (m_insertions < kInsertions) {
      ++m_insertions;
      const auto at = std::lower_bound(
          m_entries.begin(),
          m_entries.end(),
          entry.name,
          [](const ManifestEntry& e, std::string_view name) { return e.name < name; });
      if (at->name == entry.name) {
        *at = entry;
      } else {
        m_entries.insert(at, entry);
      }
      return;
    }
    m_sorted = false;
  }
  m_entries.push_back(entry);
}

// By name; of entries with the same name, the one set last stays.
void Manifest::sort() const {
  if (m_sorted) return;
  std::stable_sort(m_entries.begin(),
                   m_entries.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return a.name < b.name; });
  auto last = m_entries.begin();
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (last != m_entries.begin() && std::prev(last)->name == it->name) {
      *std::prev(last) = *it;
    } else {
      *last++ = *it;
    }
  }
  m_entries.erase(last, m_entries.end());
  m_sorted = true;
}

const std::vector<ManifestEntry>& Manifest::entries() const {
  sort();
  return m_entries;
}

const ManifestEntry* Manifest::find(std::string_view name) const {
  sort();
  const auto it = std::lower_bound(
      m_entries.begin(), m_entries.end(), name, [](const ManifestEntry& entry, std::string_view n) {
        return entry.name < n;
      });
  return it != m_entries.end() && it->name == name ? &*it : nullptr;
}

namespace {

constexpr std::string_view kHeader = "loomwick manifest 2";
// The first version's lines have no change times: "name size modified", and the source's
// "=input size modified inode hash =title" after it.
constexpr std::string_view kFirstHeader = "loomwick manifest 1";
constexpr std::string_view kHex = "0123456789ABCDEF";

bool needsEscape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

// The text of a manifest, written into one buffer sized beforehand for the entries that go in:
// no string grows, and no field is made as a string of its own.
class ManifestWriter {
 public:
  // Room for the header and entries of `bytes` bytes at most in all (see bytesFor).
  explicit ManifestWriter(std::size_t bytes)
      : m_buffer(std::make_unique_for_overwrite<char[]>(kHeader.size() + 1 + bytes)),
        m_at(m_buffer.get()) {
    put(kHeader);
    *m_at++ = '\n';
  }

  void entry(const ManifestEntry& entry) {
    // A line read is written back as it was, which is how a manifest left unchanged is seen.
    if (!entry.line.empty()) {
      put(entry.line);
      *m_at++ = '\n';
      return;
    }
    putEscaped(entry.name);
    putNumber(entry.written.size);
    putNumber(entry.written.modifiedNs);
    putNumber(entry.written.changedNs);
    if (const auto& source = entry.source) {
      // A text field may be empty: "=" then the escaped text.
      put(" =");
      putEscaped(source->input);
      putNumber(source->size);
      putNumber(source->modifiedNs);
      putNumber(source->changedNs);
      putNumber(source->inode);
      putNumber(source->rulesHash);
      put(" =");
      putEscaped(source->title);
    }
    *m_at++ = '\n';
  }

  [[nodiscard]] std::string_view text() const {
    return {m_buffer.get(), static_cast<std::size_t>(m_at - m_buffer.get())};
  }

  // The most bytes that `entry` adds: every byte of its texts escaped, and numbers at their
  // longest.
  static std::size_t bytesFor(const ManifestEntry& entry) {
    if (!entry.line.empty()) return entry.line.size() + 1;
    const std::size_t texts =
        entry.name.size() +
        (entry.source ? entry.source->input.size() + entry.source->title.size() : 0);
    return 3 * texts + kNumbersAndSpaces;
  }

 private:
  // Eight numbers of at most 20 characters, each after a space, two " =" and the line end.
  static constexpr std::size_t kNumbersAndSpaces = 8 * 21 + 2 * 2 + 1;

  void put(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data at all
    std::memcpy(m_at, text.data(), text.size());
    m_at += text.size();
  }

  void putEscaped(std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (!needsEscape(byte)) continue;
      put(text.substr(plain, i - plain));
      *m_at++ = '%';
      *m_at++ = kHex[byte >> 4];
      *m_at++ = kHex[byte & 0x0F];
      plain = i + 1;
    }
    put(text.substr(plain));
  }

  template <typename Number>
  void putNumber(Number value) {
    *m_at++ = ' ';
    m_at = std::to_chars(m_at, m_at + 20, value).ptr;
  }

  std::unique_ptr<char[]> m_buffer;
  char* m_at;
};

// Decimal digits, with a '-' before them for a signed number: what std::from_chars takes, in the
// range of Number. Hand-made because a manifest holds six numbers a line, most of 19 digits.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const bool negative = std::is_signed_v<Number> && text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  // Nineteen digits never overflow 64 bits; only a longer number is checked digit by digit.
  constexpr std::size_t kSafeDigits = 19;
  const std::string_view safe = text.substr(0, kSafeDigits);
  for (const char c : safe) {
    const auto digit = static_cast<unsigned>(c - '0');
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  }
  for (const char c : text.substr(safe.size())) {
    const auto digit = static_cast<unsigned>(c - '0');
    if (digit > 9 || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude)) {
      return false;
    }
  }
  static_assert(sizeof(Number) == sizeof magnitude);
  if constexpr (std::is_signed_v<Number>) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
    if (magnitude > limit + (negative ? 1 : 0)) return false;
    // Negated in unsigned arithmetic, where the most negative number has no overflow.
    magnitude = negative ? 0 - magnitude : magnitude;
  }
  value = static_cast<Number>(magnitude);
  return true;
}

int hexValue(char c) {
  const std::size_t at = kHex.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Splits a line at single spaces without building a list: a manifest line has 4 or 11 fields (3
// or 9 in the first version).
class Fields {
 public:
  explicit Fields(std::string_view line) : m_rest(line) {}
  // The next field; false when the line has no more.
  bool next(std::string_view& field) {
    if (m_done) return false;
    const std::size_t space = m_rest.find(' ');
    field = m_rest.substr(0, space);
    if (space == std::string_view::npos) {
      m_done = true;
    } else {
      m_rest.remove_prefix(space + 1);
    }
    return true;
  }

 private:
  std::string_view m_rest;
  bool m_done = false;
};

}  // namespace

// Parses a whole text into entries that view it (or, for a name with escapes, the store).
class ManifestParser {
 public:
  explicit ManifestParser(Manifest& manifest, std::string_view text)
      : m_manifest(manifest), m_text(text) {}

  bool parse(std::vector<ManifestEntry>& entries) {
    bool header = true;
    while (!m_text.empty()) {
      const std::size_t end = m_text.find('\n');
      if (end == std::string_view::npos) return false;  // cut short
      const std::string_view line = m_text.substr(0, end);
      m_text.remove_prefix(end + 1);
      if (header) {
        m_first = line == kFirstHeader;
        if (line != kHeader && !m_first) return false;
        header = false;
        continue;
      }
      ManifestEntry entry;
      if (!parseLine(line, entry)) return false;
      // A first-version line is written in this version's form, with no change times.
      if (!m_first) entry.line = line;
      entries.push_back(entry);
    }
    return !header;
  }

 private:
  bool unescape(std::string_view text, std::string_view& out) {
    if (text.find('%') == std::string_view::npos) {
      out = text;
      return true;
    }
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        plain += text[i];
        continue;
      }
      if (i + 2 >= text.size()) return false;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      plain += static_cast<char>(high * 16 + low);
      i += 2;
    }
    out = m_manifest.keep(plain);
    return true;
  }

  bool unfield(std::string_view text, std::string_view& out) {
    return text.starts_with('=') && unescape(text.substr(1), out);
  }

  // One "name size modified changed" line, with the page's source after it where it is known;
  // a first-version line has no change times.
  bool parseLine(std::string_view line, ManifestEntry& entry) {
    const std::size_t plain = m_first ? 3 : 4;
    const std::size_t withSource = m_first ? 9 : 11;
    std::string_view f[12];
    std::size_t count = 0;
    Fields fields(line);
    while (count < std::size(f) && fields.next(f[count])) ++count;
    if (count != plain && count != withSource) return false;
    std::size_t at = 0;
    if (!unescape(f[at++], entry.name) || entry.name.empty() ||
        !parseNumber(f[at++], entry.written.size) ||
        !parseNumber(f[at++], entry.written.modifiedNs) ||
        (!m_first && !parseNumber(f[at++], entry.written.changedNs))) {
      return false;
    }
    if (count == plain) return true;
    RecordedSource& source = entry.source.emplace();
    return unfield(f[at++], source.input) && parseNumber(f[at++], source.size) &&
           parseNumber(f[at++], source.modifiedNs) &&
           (m_first || parseNumber(f[at++], source.changedNs)) &&
           parseNumber(f[at++], source.inode) && parseNumber(f[at++], source.rulesHash) &&
           unfield(f[at++], source.title);
  }

  Manifest& m_manifest;
  std::string_view m_text;
  bool m_first = false;  // a manifest of the first version
};

namespace {

std::size_t countLines(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    ++lines;
  }
  return lines;
}

}  // namespace

std::optional<Manifest> parseManifest(std::string text) {
  Manifest manifest;
  manifest.m_store = std::make_unique<Manifest::Store>(std::move(text));
  const std::string_view whole = manifest.m_store->text();
  manifest.m_entries.reserve(countLines(whole));
  ManifestParser parser(manifest, whole);
  if (!parser.parse(manifest.m_entries)) return std::nullopt;
  // A manifest Loomwick wrote is in name order already.
  manifest.m_sorted = std::adjacent_find(manifest.m_entries.begin(),
                                         manifest.m_entries.end(),
                                         [](const ManifestEntry& a, const ManifestEntry& b) {
                                           return !(a.name < b.name);
                                         }) == manifest.m_entries.end();
  return manifest;
}

std::string manifestText(const Manifest& manifest) {
  std::size_t bytes = 0;
  for (const ManifestEntry& entry : manifest.entries()) bytes += ManifestWriter::bytesFor(entry);
  ManifestWriter writer(bytes);
  for (const ManifestEntry& entry : manifest.entries()) writer.entry(entry);
  return std::string(writer.text());
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(time.tv_nsec);
}

// Looks at `name` in the folder open as `folderFd`; false (errno set) when that fails. Names are
// views, not ended by a NUL, and one longer than a file name can be is not there.
bool statAt(int folderFd, std::string_view name, struct stat& status, int flags) {
  char path[NAME_MAX + 1];
  if (name.empty() || name.size() > NAME_MAX) {
    errno = ENOENT;
    return false;
  }
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  return ::fstatat(folderFd, path, &status, flags) == 0;
}

// A change made within this long after the time the input was last looked at may leave its
// size and modification time as they were (file systems keep times in ticks, FAT in 2 s).
constexpr std::int64_t kRacyNs = std::int64_t{2} * 1000000000;

}  // namespace

// The change time is the kernel's own clock at the change, never set back by a tool, so it is
// trusted once the clock has moved past it: a second change within the same tick, right after
// the look, is all it can miss. Twice the tick of the clock file times are taken from.
std::int64_t changeTimeTickNs() {
  static const std::int64_t tick = [] {
    timespec resolution{};
    const std::int64_t coarse =
        ::clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0 ? nanoseconds(resolution) : 0;
    constexpr std::int64_t kAtLeast = 10000000;  // 10 ms, where the clock says nothing useful
    return std::max(2 * coarse, kAtLeast);
  }();
  return tick;
}

namespace {

// The devices of /proc, /sys and what is mounted beneath them: their files change with no size or
// time saying so (/proc/uptime is 0 bytes and never modified), so an input there, or a link to
// one, is read again each run.
bool onProcOrSys(dev_t device) {
  static const std::vector<dev_t> devices = [] {
    std::vector<dev_t> found;
    for (const char* top : {"/proc", "/sys"}) {
      struct stat status {};
      if (::stat(top, &status) == 0) found.push_back(status.st_dev);
    }
    // "ID parent major:minor root mount-point ...", one mount a line.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string id, parent, numbers, root, point;
      unsigned major = 0, minor = 0;
      char colon = 0;
      if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
      std::istringstream pair(numbers);
      if (!(pair >> major >> colon >> minor) || colon != ':') continue;
      for (const std::string_view top : {"/proc", "/sys"}) {
        if (point.starts_with(top) && (point.size() == top.size() || point[top.size()] == '/')) {
          found.push_back(makedev(major, minor));
        }
      }
    }
    return found;
  }();
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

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

std::optional<WrittenFile> writtenFileAt(int folderFd, std::string_view name) {
  const PathBeneath path(folderFd, name);
  struct stat status {};
  if (path.folderFd() < 0 ||
      ::fstatat(path.folderFd(), path.name(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  WrittenFile file;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modifiedNs = nanoseconds(status.st_mtim);
  file.changedNs = nanoseconds(status.st_ctim);
  return file;
}

bool stillAsRecorded(const WrittenFile& now, const WrittenFile& recorded) {
  return now.size == recorded.size && now.modifiedNs == recorded.modifiedNs &&
         (recorded.changedNs == 0 || now.changedNs == recorded.changedNs);
}

SourceStamp sourceStampAt(int folderFd, std::string_view name) {
  struct stat status {};
  timespec now{};
  SourceStamp stamp;
  if (!statAt(folderFd, name, status, 0) || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return stamp;
  }
  stamp.modifiedNs = nanoseconds(status.st_mtim);
  stamp.changedNs = nanoseconds(status.st_ctim);
  if (stamp.modifiedNs > nanoseconds(now) - kRacyNs ||
      stamp.changedNs > nanoseconds(now) - changeTimeTickNs() || onProcOrSys(status.st_dev)) {
    return stamp;
  }
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.known = true;
  return stamp;
}

std::optional<PageSource> pageSourceAt(int folderFd, std::string_view name) {
  const SourceStamp stamp = sourceStampAt(folderFd, name);
  if (!stamp.known) return std::nullopt;
  PageSource source;
  source.input = name;
  source.size = stamp.size;
  source.modifiedNs = stamp.modifiedNs;
  source.changedNs = stamp.changedNs;
  source.inode = stamp.inode;
  return source;
}

bool sourceUnchanged(const SourceStamp& now, std::string_view name,
                     const RecordedSource& recorded) {
  return now.known && recorded.input == name && now.size == recorded.size &&
         now.modifiedNs == recorded.modifiedNs && recorded.changedNs != 0 &&
         now.changedNs == recorded.changedNs && now.inode == recorded.inode;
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
  hash.number(static_cast<std::uint64_t>(options.subfolders));
  hash.number(static_cast<std::uint64_t>(options.binary));
  hash.number(options.placeholders ? 1 : 0);
  hash.number(static_cast<std::uint64_t>(options.lineEnds));
  hash.add(options.markdownTypes);
  hash.number(options.autolink ? 1 : 0);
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

namespace {

// A manifest line is a name, an input name, a title and a few numbers: about 150 bytes for a
// usual site. 256 MB holds well over a million pages, more than any folder a run converts, and a
// run reads the whole manifest into memory; a larger file is not one a run wrote (a sparse file,
// a log written over it), so it is taken as damaged rather than read until memory runs out.
constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;

}  // namespace

std::optional<ManifestFile> readManifest(int folderFd, const fs::path& folder) {
  const fs::path path = folder / kManifestName;
  const auto fail = [&path](const char* what) {
    return Error("cannot read the manifest " + inQuotes(path) + ": " + what);
  };
  const auto oversized = [&path] {
    return Error("the manifest " + inQuotes(path) + " is damaged: it is larger than " +
                 std::to_string(kMaxManifestBytes >> 20) + " MB");
  };
  struct stat status {};
  if (!statAt(folderFd, kManifestName, status, AT_SYMLINK_NOFOLLOW)) {
    if (errno == ENOENT) return std::nullopt;
    throw fail(std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) throw fail("it is not a regular file");
  // Not following a link, and never waiting on a FIFO put there since the look.
  const UniqueFd opened(
      ::openat(folderFd, kManifestName.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.valid()) throw fail(std::strerror(errno));
  const int fd = opened.get();
  std::string text;
  bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  int readError = 0;
  const bool tooLarge = regular && static_cast<std::uint64_t>(status.st_size) > kMaxManifestBytes;
  if (regular && !tooLarge) {
    text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    for (;;) {
      // One byte past the bound is enough to know the file grew past it.
      if (got == text.size()) {
        if (got > kMaxManifestBytes) break;
        text.resize(std::min(text.size() + 4096, kMaxManifestBytes + 1));
      }
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) readError = errno;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  if (!regular) throw fail("it is not a regular file");
  if (readError != 0) throw fail(std::strerror(readError));
  if (tooLarge || text.size() > kMaxManifestBytes) throw oversized();
  auto manifest = parseManifest(std::move(text));
  if (!manifest) throw Error("the manifest " + inQuotes(path) + " is damaged");
  ManifestFile file{std::move(*manifest), {}, static_cast<std::uint64_t>(status.st_ino)};
  file.file.size = static_cast<std::uint64_t>(status.st_size);
  file.file.modifiedNs = nanoseconds(status.st_mtim);
  return file;
}

void ManifestKeeper::wrote(std::string_view name, const std::optional<PageSource>& source) {
  const auto file = writtenFileAt(m_folderFd, name);
  if (!file) return;
  std::optional<RecordedSource> recorded;
  if (source) {
    recorded = RecordedSource{source->input,
                              source->size,
                              source->modifiedNs,
                              source->changedNs,
                              source->inode,
                              source->rulesHash,
                              source->title};
  }
  m_written.set(name, *file, recorded);
}

std::vector<std::string> ManifestKeeper::dropEntriesOutside() {
  std::vector<std::string> dropped;
  if (!m_previous) return dropped;
  std::vector<std::string_view> names;
  // Entries are in name order, so those of one folder come together and it is walked to once.
  std::string_view folder;
  bool folderBeneath = true;
  for (const ManifestEntry& entry : m_previous->manifest.entries()) {
    bool beneath = isPathBeneath(entry.name);
    const std::size_t slash = entry.name.rfind('/');
    if (beneath && slash != std::string_view::npos) {
      if (entry.name.substr(0, slash) != folder) {
        folder = entry.name.substr(0, slash);
        const PathBeneath path(m_folderFd, entry.name);
        // A folder that is not there (any more) holds no file to remove: the entry is only stale.
        folderBeneath = path.folderFd() >= 0 || (path.error() != ELOOP && path.error() != EXDEV);
      }
      beneath = folderBeneath;
    }
    if (!beneath) {
      names.push_back(entry.name);
      dropped.emplace_back(entry.name);
    }
  }
  m_previous->manifest.dropIf([&names](const ManifestEntry& entry) {
    return std::binary_search(names.begin(), names.end(), entry.name);
  });
  return dropped;
}

const ManifestEntry* ManifestKeeper::previous(std::string_view name) const {
  return m_previous ? m_previous->manifest.find(name) : nullptr;
}

const ManifestEntry* ManifestKeeper::unchanged(std::string_view name) const {
  const ManifestEntry* entry = previous(name);
  return entry != nullptr && stillAsWritten(*entry) ? entry : nullptr;
}

bool ManifestKeeper::stillAsWritten(const ManifestEntry& entry) const {
  const std::optional<WrittenFile> now = writtenFileAt(m_folderFd, entry.name);
  return now && stillAsRecorded(*now, entry.written);
}

std::vector<std::string> ManifestKeeper::removeStale() {
  std::vector<std::string> removed;
  if (!m_previous) return removed;
  std::vector<std::string_view> gone;
  for (const ManifestEntry& entry : m_previous->manifest.entries()) {
    if (m_written.contains(entry.name) || !stillAsWritten(entry)) continue;
    const PathBeneath path(m_folderFd, entry.name);
    if (path.folderFd() >= 0 && ::unlinkat(path.folderFd(), path.name(), 0) == 0) {
      gone.push_back(entry.name);
      removed.emplace_back(entry.name);
    }
  }
  // Entries are in name order, so the names gone are too.
  m_previous->manifest.dropIf([&gone](const ManifestEntry& entry) {
    return std::binary_search(gone.begin(), gone.end(), entry.name);
  });
  return removed;
}

std::vector<std::string> ManifestKeeper::staleFiles() const {
  std::vector<std::string> stale;
  if (!m_previous) return stale;
  for (const ManifestEntry& entry : m_previous->manifest.entries()) {
    if (!m_written.contains(entry.name) && stillAsWritten(entry)) stale.emplace_back(entry.name);
  }
  return stale;
}

bool ManifestKeeper::previousFileUnchanged() const {
  struct stat status {};
  return statAt(m_folderFd, kManifestName, status, AT_SYMLINK_NOFOLLOW) &&
         S_ISREG(status.st_mode) &&
         static_cast<std::uint64_t>(status.st_ino) == m_previous->inode &&
         static_cast<std::uint64_t>(status.st_size) == m_previous->file.size &&
         nanoseconds(status.st_mtim) == m_previous->file.modifiedNs;
}

// This run's entries and the previous run's still there, merged in name order (both are sorted),
// this run's winning a name both have.
void ManifestKeeper::save(bool onlyIfChanged) const {
  const std::vector<ManifestEntry>& written = m_written.entries();
  const std::vector<ManifestEntry> none;
  const std::vector<ManifestEntry>& earlier = m_previous ? m_previous->manifest.entries() : none;
  std::size_t bytes = 0;
  for (const ManifestEntry& entry : written) bytes += ManifestWriter::bytesFor(entry);
  for (const ManifestEntry& entry : earlier) bytes += ManifestWriter::bytesFor(entry);
  ManifestWriter out(bytes);
  auto next = written.begin();
  for (const ManifestEntry& entry : earlier) {
    for (; next != written.end() && next->name < entry.name; ++next) out.entry(*next);
    if (next != written.end() && next->name == entry.name) continue;
    if (stillAsWritten(entry)) out.entry(entry);
  }
  for (; next != written.end(); ++next) out.entry(*next);
  const std::string_view text = out.text();
  if (onlyIfChanged && m_previous && text == m_previous->manifest.parsedText() &&
      previousFileUnchanged()) {
    return;
  }
  AtomicFileWriter writer(m_folder / kManifestName);
  writer.append(text);
  writer.commit();
}

}  // namespace loomwick::engine
