// Splits arbitrary bytes into lines, handed to the splitter in chunks of fuzzed sizes so that
// CR LF pairs and the byte-order mark fall across refills. Joining the lines with their ends must
// give the input back, less a leading byte-order mark when that is to be dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/engine/detail/line_reader.h"

namespace {

namespace engine = loomwick::engine;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct ChunkedSource {
  std::string_view rest;
  std::string_view chunkSizes;  // cycled; each byte is one refill's limit (0 means 1)
  std::size_t next = 0;
};

std::size_t readChunk(void* context, char* buffer, std::size_t size) {
  auto* source = static_cast<ChunkedSource*>(context);
  std::size_t limit = 4096;
  if (!source->chunkSizes.empty()) {
    limit =
        static_cast<unsigned char>(source->chunkSizes[source->next % source->chunkSizes.size()]);
    ++source->next;
    if (limit == 0) limit = 1;
  }
  const std::size_t n = std::min({size, limit, source->rest.size()});
  std::memcpy(buffer, source->rest.data(), n);
  source->rest.remove_prefix(n);
  return n;
}

std::string_view endBytes(engine::LineEnd end) {
  switch (end) {
    case engine::LineEnd::Cr:
      return "\r";
    case engine::LineEnd::Lf:
      return "\n";
    case engine::LineEnd::CrLf:
      return "\r\n";
    case engine::LineEnd::None:
      break;
  }
  return "";
}

// Lent to every other splitter, as a reader of many files does: bytes of earlier inputs must never
// show.
std::vector<char> gLentStorage;

}  // namespace

// Input: one byte of flags (1: drop a byte-order mark, 2: lend the splitter its storage, 4: a size
// hint follows), one byte giving how many chunk-size bytes follow, those bytes, the size hint when
// flagged (one byte: the text is repeated until it holds at least that many times 2 KiB, so that
// lines reach past every point where the reader's buffer grows), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool dropByteOrderMark = (data[0] & 1) != 0;
  const bool lendStorage = (data[0] & 2) != 0;
  const bool sizeHinted = (data[0] & 4) != 0;
  const std::size_t sizesLength = std::min<std::size_t>(data[1], size - 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view chunkSizes = bytes.substr(2, sizesLength);
  std::string_view rest = bytes.substr(2 + sizesLength);
  std::string repeated;
  if (sizeHinted && !rest.empty()) {
    const std::size_t least = static_cast<std::size_t>(static_cast<unsigned char>(rest[0])) * 2048;
    rest.remove_prefix(1);
    if (!rest.empty()) {
      repeated.reserve(std::max(least, rest.size()) + rest.size());
      repeated.assign(rest);
      while (repeated.size() < least) repeated.append(rest);
      rest = repeated;
    }
  }
  const std::string_view text = rest;

  const bool dropped = dropByteOrderMark && text.starts_with(kByteOrderMark);
  const std::string_view expected = dropped ? text.substr(kByteOrderMark.size()) : text;

  ChunkedSource source{text, chunkSizes};
  engine::LineSplitter splitter(
      &readChunk, &source, dropByteOrderMark, lendStorage ? &gLentStorage : nullptr);
  std::string joined;
  std::vector<std::string> lines;
  std::string_view line;
  engine::LineEnd end{};
  bool ended = false;
  while (splitter.next(line, end)) {
    FUZZ_CHECK(!ended, "a line after the line without an end");
    // Not find_first_of, which costs a sanitised memchr per byte of the line.
    FUZZ_CHECK(std::ranges::none_of(line, [](char c) { return c == '\r' || c == '\n'; }),
               "a line end inside a line");
    if (end == engine::LineEnd::None) {
      FUZZ_CHECK(!line.empty(), "an empty last line without an end");
      ended = true;
    }
    joined.append(line).append(endBytes(end));
    // A CR followed by an LF is one line end, never a CR end and an empty line.
    if (end == engine::LineEnd::Cr) {
      FUZZ_CHECK(joined.size() >= expected.size() || expected[joined.size()] != '\n',
                 "CR LF split in two");
    }
    lines.emplace_back(line);
  }
  FUZZ_CHECK(!splitter.next(line, end), "the splitter went on after its end");

  FUZZ_CHECK(joined == expected, "joined lines differ from the input");
  FUZZ_CHECK(engine::splitLines(text, dropByteOrderMark) == lines,
             "splitLines differs from chunked reading");
  return 0;
}
