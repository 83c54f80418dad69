#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/detail/unique_fd.h"

namespace loomwick::engine {

enum class LineEnd { None, Cr, Lf, CrLf };

// Splits bytes into lines that end at CR LF, CR or LF. CR LF counts once; a last line without a
// line end is a line; nothing follows a final line end; no input means no lines. Lines may be of
// any length: the buffer grows to hold the longest line, and only that.
class LineSplitter {
 public:
  // Source of bytes: fills `buffer` with at most `size` bytes and returns how many; 0 at the end.
  using Source = std::size_t (*)(void* context, char* buffer, std::size_t size);

  // The buffer grows by this much whenever less than half of it is left to read into.
  static constexpr std::size_t kChunkSize = 256 * 1024;

  // `storage`, when given, holds the bytes instead of a buffer of the splitter's own: a reader of
  // many files lends the same one to each, so that it is allocated and paged in once.
  LineSplitter(Source source, void* context, bool dropByteOrderMark,
               std::vector<char>* storage = nullptr);
  LineSplitter(const LineSplitter&) = delete;
  LineSplitter& operator=(const LineSplitter&) = delete;

  // The next line without its end; the view stays valid until the next call. False at the end.
  // Inline for the common case, a whole line and the byte after its end in the buffer.
  bool next(std::string_view& line, LineEnd& end) {
    if (m_started) {
      const char* const data = m_buffer.data();
      const std::size_t stop = findLineEnd(data, m_scanned > m_begin ? m_scanned : m_begin, m_end);
      m_scanned = stop;
      if (stop + 1 < m_end) {
        takeLine(stop, line, end);
        return true;
      }
    }
    return nextSlowly(line, end);
  }
  bool next(std::string_view& line) {
    LineEnd ignored{};
    return next(line, ignored);
  }

  // Reads ahead, before the first line is handed out, until the end of the input or until
  // `limit` bytes are held: all the input's bytes when its end came first, nullopt otherwise.
  // Lines are handed out from them as before, so a small input is read once however often it
  // is looked at.
  std::optional<std::string_view> readWhole(std::size_t limit);

 private:
  bool refill();
  bool nextSlowly(std::string_view& line, LineEnd& end);

  // Hands out the line that ends at the CR or LF at `stop`, with its end; a CR LF counts once
  // when its LF is in the buffer.
  void takeLine(std::size_t stop, std::string_view& line, LineEnd& end) {
    const char* const data = m_buffer.data();
    const bool isCr = data[stop] == '\r';
    line = std::string_view(data + m_begin, stop - m_begin);
    std::size_t after = stop + 1;
    if (isCr && after < m_end && data[after] == '\n') {
      end = LineEnd::CrLf;
      ++after;
    } else {
      end = isCr ? LineEnd::Cr : LineEnd::Lf;
    }
    m_begin = after;
  }

  // Position of the first CR or LF in [from, end), or end. Both are looked for in one pass,
  // sixteen bytes at a time where the processor allows.
  static std::size_t findLineEnd(const char* data, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - from >= 16; from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      const auto marks = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
      if (marks != 0) return from + static_cast<std::size_t>(std::countr_zero(marks));
    }
#endif
    for (; from < end; ++from) {
      if (data[from] == '\r' || data[from] == '\n') return from;
    }
    return end;
  }

  Source m_source;
  void* m_context;
  std::vector<char> m_ownBuffer;
  std::vector<char>& m_buffer;
  std::size_t m_begin = 0;  // first byte not yet handed out
  std::size_t m_end = 0;    // one past the last byte read
  // How far the buffer is known to hold no line end, so that no byte is searched twice.
  std::size_t m_scanned = 0;
  bool m_eof = false;
  bool m_started = false;
  bool m_dropByteOrderMark;
};

// Reads a file line by line. Throws loomwick::Error naming the file when it cannot be opened or
// read.
class FileLineReader {
 public:
  // `storage` as for LineSplitter.
  explicit FileLineReader(const std::filesystem::path& path, std::vector<char>* storage = nullptr);
  FileLineReader(const FileLineReader&) = delete;
  FileLineReader& operator=(const FileLineReader&) = delete;

  bool next(std::string_view& line) { return m_splitter.next(line); }
  std::optional<std::string_view> readWhole(std::size_t limit) {
    return m_splitter.readWhole(limit);
  }
  // Hands the file's bytes from its start to `visit` in chunks of up to `chunk` bytes, without
  // moving where the lines are read from; stops early when `visit` returns false, and returns
  // what it returned last (true for an empty file).
  template <typename Visit>
  bool visitBytes(std::vector<char>& chunk, Visit&& visit) {
    for (std::uint64_t offset = 0;;) {
      const std::size_t got = readAt(chunk.data(), chunk.size(), offset);
      if (got == 0) return true;
      if (!visit(std::string_view(chunk.data(), got))) return false;
      offset += got;
    }
  }

 private:
  static std::size_t readChunk(void* context, char* buffer, std::size_t size);
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset);

  std::filesystem::path m_path;
  UniqueFd m_fd;
  LineSplitter m_splitter;
};

// Splits a whole text in memory; for tests and tools.
[[nodiscard]] std::vector<std::string> splitLines(std::string_view text, bool dropByteOrderMark);

}  // namespace loomwick::engine
