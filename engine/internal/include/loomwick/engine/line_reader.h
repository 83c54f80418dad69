#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loomwick::engine {

enum class LineEnd { None, Cr, Lf, CrLf };

// Splits bytes into lines that end at CR LF, CR or LF. CR LF counts once; a last line without a
// line end is a line; nothing follows a final line end; no input means no lines. Lines may be of
// any length: the buffer grows to hold the longest line, and only that.
class LineSplitter {
 public:
  // Source of bytes: fills `buffer` with at most `size` bytes and returns how many; 0 at the end.
  using Source = std::size_t (*)(void* context, char* buffer, std::size_t size);

  // `storage`, when given, holds the bytes instead of a buffer of the splitter's own: a reader of
  // many files lends the same one to each, so that it is allocated and paged in once.
  LineSplitter(Source source, void* context, bool dropByteOrderMark,
               std::vector<char>* storage = nullptr);
  LineSplitter(const LineSplitter&) = delete;
  LineSplitter& operator=(const LineSplitter&) = delete;

  // The next line without its end; the view stays valid until the next call. False at the end.
  bool next(std::string_view& line, LineEnd& end);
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
  ~FileLineReader();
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
  int m_fd = -1;
  LineSplitter m_splitter;
};

// Splits a whole text in memory; for tests and tools.
[[nodiscard]] std::vector<std::string> splitLines(std::string_view text, bool dropByteOrderMark);

}  // namespace loomwick::engine
