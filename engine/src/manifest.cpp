#include "loomwick/engine/manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "loomwick/engine/error.h"
#include "loomwick/engine/file_writer.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "loomwick manifest 1";
constexpr std::string_view kHex = "0123456789ABCDEF";

bool needsEscape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

std::string escapeName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (needsEscape(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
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
  if (out.empty()) return std::nullopt;
  return out;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// One "name size nanoseconds" line.
bool parseLine(std::string_view line, Manifest& manifest) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const auto name = unescapeName(line.substr(0, first));
  WrittenFile file;
  if (!name || !parseNumber(line.substr(first + 1, second - first - 1), file.size) ||
      !parseNumber(line.substr(second + 1), file.modifiedNs)) {
    return false;
  }
  manifest[*name] = file;
  return true;
}

}  // namespace

std::optional<WrittenFile> writtenFileAt(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  WrittenFile file;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                    static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return file;
}

std::string manifestText(const Manifest& manifest) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [name, file] : manifest) {
    text += escapeName(name) + ' ' + std::to_string(file.size) + ' ' +
            std::to_string(file.modifiedNs) + '\n';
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

void ManifestKeeper::wrote(const std::string& name) {
  if (const auto file = writtenFileAt(m_folder / name)) m_written[name] = *file;
}

bool ManifestKeeper::stillAsWritten(const std::string& name, const WrittenFile& file) const {
  return writtenFileAt(m_folder / name) == file;
}

std::vector<std::string> ManifestKeeper::removeStale() {
  std::vector<std::string> removed;
  if (!m_previous) return removed;
  for (auto it = m_previous->begin(); it != m_previous->end();) {
    const auto& [name, file] = *it;
    if (!m_written.contains(name) && stillAsWritten(name, file) &&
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
    for (const auto& [name, file] : *m_previous) {
      if (!manifest.contains(name) && stillAsWritten(name, file)) manifest.emplace(name, file);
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
