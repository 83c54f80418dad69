#include "loomwick/engine/detail/names.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "loomwick/engine/detail/text_rules.h"

namespace loomwick::engine {

namespace {

// Byte offsets at which the UTF-8 characters of `text` start, or nullopt when it is not valid
// UTF-8 (then every byte counts as a character).
std::optional<std::vector<std::size_t>> utf8CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
      return std::nullopt;
    }
    starts.push_back(i);
    i += length;
  }
  return starts;
}

}  // namespace

std::string fileTypeKey(std::string_view fileName) {
  const auto dot = fileName.find('.');
  return asciiUpper(dot == std::string_view::npos ? fileName : fileName.substr(dot + 1));
}

std::string pageFileName(std::string_view fileName) {
  const std::string_view base = fileName.substr(0, fileName.find('.'));
  std::string_view kept;
  // ASCII, most names, is one byte a character: counted as bytes below, without listing them.
  const bool ascii = std::all_of(
      base.begin(), base.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (const auto starts = ascii ? std::nullopt : utf8CharacterStarts(base)) {
    const std::size_t count = starts->size();
    const std::size_t firstEight = count < 8 ? count : 8;
    const std::size_t from = firstEight < 6 ? 0 : firstEight - 6;
    const std::size_t beginByte = from < count ? (*starts)[from] : base.size();
    const std::size_t endByte = firstEight < count ? (*starts)[firstEight] : base.size();
    kept = base.substr(beginByte, endByte - beginByte);
  } else {
    const std::string_view firstEight = base.substr(0, 8);
    kept = firstEight.substr(firstEight.size() < 6 ? 0 : firstEight.size() - 6);
  }
  std::string name;
  name.reserve(kept.size() + 6);
  name.append("lw").append(kept).append(".htm");
  return name;
}

std::string pageFileName(std::string_view fileName, PageNaming naming) {
  if (naming == PageNaming::Short) return pageFileName(fileName);
  std::string name(fileName);
  name += ".html";
  return name;
}

std::string_view folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view bareNameOf(std::string_view path) { return path.substr(folderOf(path).size()); }

std::string pagePathOf(std::string_view inputPath, PageNaming naming) {
  const std::string_view folder = folderOf(inputPath);
  std::string path(folder);
  path += pageFileName(inputPath.substr(folder.size()), naming);
  return path;
}

std::string relativeLink(std::string_view from, std::string_view to) {
  // The folders both paths share, whole parts only.
  std::size_t common = 0;
  for (std::size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i) {
    if (from[i] == '/') common = i + 1;
  }
  std::string link;
  const auto ups = std::count(from.begin() + static_cast<std::ptrdiff_t>(common), from.end(), '/');
  for (std::ptrdiff_t i = 0; i < ups; ++i) link += "../";
  link.append(to.substr(common));
  return link;
}

bool isBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (kNativeSeparator == '\\' && name.find('\\') != std::string_view::npos) return false;
  return name.find('\0') == std::string_view::npos;
}

std::optional<SessionFolders> splitSessionText(std::string_view sessionText, char separator) {
  const auto comma = sessionText.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  SessionFolders folders{std::string(trimSpaces(sessionText.substr(0, comma))),
                         std::string(trimSpaces(sessionText.substr(comma + 1)))};
  // An empty part would mean the file-system root once the separator is appended.
  if (folders.input.empty() || folders.output.empty()) return std::nullopt;
  // The separator tests look at the untrimmed text before the comma and at the end of the whole
  // trimmed text, so "in\ ,out" keeps a doubled separator; users' scripts may rely on that form.
  if (comma == 0 || sessionText[comma - 1] != separator) folders.input.push_back(separator);
  const std::string_view whole = trimSpaces(sessionText);
  if (whole.empty() || whole.back() != separator) folders.output.push_back(separator);
  return folders;
}

// Called once per file: built without the formatting machinery of printf.
std::string progressText(long long number, long long total) {
  std::string text;
  text.reserve(64);  // one allocation for the whole text
  text += "Processing file ";
  char digits[24];
  const auto put = [&](long long value) {
    if (value >= 0) text += ' ';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  put(number);
  text += " of ";
  put(total);
  return text;
}

}  // namespace loomwick::engine
