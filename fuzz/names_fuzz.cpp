// The naming rules of a run on arbitrary bytes: session text normalisation with any separator,
// page file names, file-type keys and bare-name checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/engine/detail/names.h"

namespace {

namespace engine = loomwick::engine;
using std::string;
using std::string_view;

string_view trim(string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Byte lengths of the characters of well-formed UTF-8 (shortest forms, no surrogates, nothing
// past U+10FFFF), or nullopt.
std::optional<std::vector<std::size_t>> utf8Lengths(string_view text) {
  std::vector<std::size_t> lengths;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (b0 < 0x80) {
      n = 1;
      code = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 2;
      code = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3;
      code = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4;
      code = b0 & 0x07u;
    } else {
      return std::nullopt;
    }
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (b & 0x3Fu);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    lengths.push_back(n);
    i += n;
  }
  return lengths;
}

void checkPageFileName(string_view name) {
  const string page = engine::pageFileName(name);
  FUZZ_CHECK(page.starts_with("lw") && page.ends_with(".htm") && page.size() >= 6, page);
  const string_view kept = string_view(page).substr(2, page.size() - 6);
  const string_view base = name.substr(0, name.find('.'));

  // The last 6 of the first 8 characters, counted as UTF-8 characters where the base is UTF-8.
  std::vector<std::size_t> lengths;
  const auto utf8 = utf8Lengths(base);
  if (utf8) {
    lengths = *utf8;
  } else {
    lengths.assign(base.size(), 1);
  }
  const std::size_t firstEight = lengths.size() < 8 ? lengths.size() : 8;
  const std::size_t from = firstEight < 6 ? 0 : firstEight - 6;
  std::size_t beginByte = 0;
  std::size_t endByte = 0;
  for (std::size_t k = 0; k < firstEight; ++k) {
    if (k < from) beginByte += lengths[k];
    endByte += lengths[k];
  }
  FUZZ_CHECK(kept == base.substr(beginByte, endByte - beginByte), page);
  FUZZ_CHECK(firstEight - from <= 6, page);
  FUZZ_CHECK(kept.find('.') == string_view::npos, page);
  if (utf8) FUZZ_CHECK(utf8Lengths(kept).has_value(), "a character was cut");
}

void checkFileTypeKey(string_view name) {
  const string key = engine::fileTypeKey(name);
  const std::size_t dot = name.find('.');
  const string_view source = dot == string_view::npos ? name : name.substr(dot + 1);
  FUZZ_CHECK(key.size() == source.size(), key);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = source[i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_CHECK(key[i] == upper, key);
  }
}

void checkBareFileName(string_view name) {
  const bool expected = !name.empty() && name != "." && name != ".." &&
                        name.find('/') == string_view::npos && name.find('\0') == string_view::npos;
  FUZZ_CHECK(engine::isBareFileName(name) == expected, name);
}

void checkSessionText(string_view text, char separator) {
  const auto folders = engine::splitSessionText(text, separator);
  const std::size_t comma = text.find(',');
  if (comma == string_view::npos) {
    FUZZ_CHECK(!folders, "split without a comma");
    return;
  }
  const string_view input = trim(text.substr(0, comma));
  const string_view output = trim(text.substr(comma + 1));
  if (input.empty() || output.empty()) {
    FUZZ_CHECK(!folders, "an empty folder was accepted");
    return;
  }
  FUZZ_CHECK(folders.has_value(), "both folders given but refused");
  // The separator tests look at the untrimmed byte before the comma and at the end of the whole
  // trimmed text.
  const bool inputHasSeparator = text[comma - 1] == separator;
  const bool outputHasSeparator = trim(text).back() == separator;
  FUZZ_CHECK(folders->input == string(input) + (inputHasSeparator ? "" : string(1, separator)),
             folders->input);
  FUZZ_CHECK(folders->output == string(output) + (outputHasSeparator ? "" : string(1, separator)),
             folders->output);
  FUZZ_CHECK(folders->input.back() == separator && folders->output.back() == separator,
             "a folder without its separator");
}

void checkProgressText(long long number, long long total) {
  auto shown = [](long long n) { return (n < 0 ? "" : " ") + std::to_string(n); };
  FUZZ_CHECK(engine::progressText(number, total) ==
                 "Processing file " + shown(number) + " of " + shown(total),
             "progress text");
}

}  // namespace

// Input: one byte choosing the separator, then the text used as a file name and as a session
// text; its first 16 bytes also give two progress numbers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  char separator = static_cast<char>(data[0]);
  // A space would be trimmed away with the folder, a comma would split it.
  if (separator == ' ' || separator == ',') separator = '/';
  const string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  checkPageFileName(text);
  checkFileTypeKey(text);
  checkBareFileName(text);
  checkSessionText(text, separator);
  checkSessionText(text, engine::kNativeSeparator);
  if (text.size() >= 16) {
    long long numbers[2] = {};
    for (std::size_t i = 0; i < 16; ++i) {
      numbers[i / 8] = static_cast<long long>(static_cast<unsigned long long>(numbers[i / 8]) << 8 |
                                              static_cast<unsigned char>(text[i]));
    }
    checkProgressText(numbers[0], numbers[1]);
  }
  return 0;
}
