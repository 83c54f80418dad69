#include "loomwick/engine/text.h"

#include <algorithm>
#include <vector>

#include "loomwick/engine/detail/names.h"

namespace loomwick::engine {

namespace {

// Edit distance between `a` and `b` ignoring ASCII letter case, counting a swap of two
// neighbouring bytes as one edit (the commonest slip of typing); stops counting past `limit`.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  std::vector<std::size_t> twoBack(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = foldAscii(a[i - 1]) == foldAscii(b[j - 1]);
      current[j] =
          std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && foldAscii(a[i - 1]) == foldAscii(b[j - 2]) &&
          foldAscii(a[i - 2]) == foldAscii(b[j - 1])) {
        current[j] = std::min(current[j], twoBack[j - 2] + 1);
      }
    }
    twoBack.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

}  // namespace

std::string_view nearestOf(std::string_view text, std::span<const std::string_view> candidates) {
  std::string_view nearest;
  std::size_t best = 3;
  for (const std::string_view candidate : candidates) {
    const std::size_t distance = editDistance(text, candidate, best - 1);
    if (distance < best && distance * 2 < candidate.size()) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string escapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

std::string groupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string inQuotes(const std::filesystem::path& path) {
  // Appended piece by piece: "'" + text trips a false -Wrestrict in GCC 12 at -O3.
  std::string result = "'";
  // A backslash is doubled, so that a name holding a backslash and an "n" cannot be taken for
  // one holding a line break, which comes out as \n.
  const std::string_view name = path.native();
  std::size_t from = 0;
  for (std::size_t at = name.find('\\'); at != std::string_view::npos; at = name.find('\\', from)) {
    result += escapeControlBytes(name.substr(from, at + 1 - from));
    result += '\\';
    from = at + 1;
  }
  result += escapeControlBytes(name.substr(from));
  result += '\'';
  return result;
}

std::string percentEncode(std::string_view text, bool (*mustEncode)(unsigned char)) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (mustEncode(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace loomwick::engine
