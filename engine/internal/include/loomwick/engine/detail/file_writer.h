#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "loomwick/engine/detail/line_sink.h"
#include "loomwick/engine/detail/short_copy.h"
#include "loomwick/engine/detail/unique_fd.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/files.h"

namespace loomwick::engine {

// Whether `name` (no folder part) is one of the hidden temporary names the writer gives files
// before they are complete; one left in an output folder is a leftover of a killed run.
[[nodiscard]] bool isTemporaryName(std::string_view name);

// The fast ways of naming a file that a folder has refused, learnt by the first writer that met the
// refusal and shared by the writers of one run, so that the others go straight to the way that
// works. Kept per run: a later run, maybe to another folder, tries the fast ways again.
struct WriteFallbacks {
  std::atomic<bool> linksByDescriptor{true};  // linkat(AT_EMPTY_PATH) takes a privilege
  std::atomic<bool> unnamedFiles{true};       // O_TMPFILE and naming it need support and /proc
};

// Writes a file through a temporary file in the same folder that is renamed into place by
// commit(), so that a run stopped at any moment never leaves a half-written file under the real
// name. Without commit() the temporary file is removed. Output is buffered; every error throws
// loomwick::Error naming the target file.
class AtomicFileWriter final : public LineSink {
 public:
  using Buffer = std::unique_ptr<char[]>;
  static constexpr std::size_t kBufferSize = 256 * 1024;

  // `buffer`, of kBufferSize bytes, lends storage for the output (its contents are dropped), so
  // that a writer of many files allocates and pages in one buffer instead of one per file; see
  // releaseBuffer(). `fallbacks`, when given, is shared with the other writers of the run.
  explicit AtomicFileWriter(std::filesystem::path target, Buffer buffer = nullptr,
                            WriteFallbacks* fallbacks = nullptr);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void append(std::string_view bytes) override {
    if (bytes.size() > m_capacity - m_used) {
      appendPastBuffer(bytes);
      return;
    }
    copyIn(bytes);
  }
  void endLine() override { append(m_lineEnd); }
  void appendLine(std::string_view text, std::string_view tail) override {
    if (text.size() + tail.size() + 2 > m_capacity - m_used) {
      append(text);
      append(tail);
      endLine();
      return;
    }
    // Most lines and every end-of-line text are short: copied by hand, not by a call.
    char* out = m_buffer.get() + m_used;
    if (text.size() <= kShortCopy) {
      copyShort(out, text);
    } else {
      std::memcpy(out, text.data(), text.size());
    }
    out += text.size();
    copyShort(out, tail);
    out += tail.size();
    // Both bytes are stored whatever the line end: a one-byte end's second is written over next.
    out[0] = m_lineEnd.front();
    out[1] = m_lineEnd.back();
    m_used += text.size() + tail.size() + m_lineEnd.size();
  }
  void line(std::string_view bytes) {
    append(bytes);
    endLine();
  }

  // Writes out what is buffered and hands the buffer back for the next file. Later appends go
  // straight to the file.
  Buffer releaseBuffer();

  // Makes the file appear under its real name, replacing any file there, except a regular file
  // of no other name that already holds the same bytes, which is left as it is.
  void commit();
  // Makes the file appear under its real name only where no file has that name, and flushes it
  // to the device first; false (and the file dropped) when a file of that name exists.
  [[nodiscard]] bool commitNew();
  [[nodiscard]] const std::filesystem::path& target() const { return m_target; }

 private:
  static constexpr std::size_t kShortCopy = 128;
  void copyIn(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
  }
  void appendPastBuffer(std::string_view bytes);
  void finishWrite();
  [[nodiscard]] bool nameUnnamedFile();
  void nameUnnamedFileByCopy();
  void flush();
  void writeAll(std::string_view bytes);
  void discard() noexcept;
  [[noreturn]] void fail(const char* what, int error);

  WriteFallbacks m_ownFallbacks;
  WriteFallbacks* m_fallbacks;
  std::filesystem::path m_target;
  std::filesystem::path m_temporary;  // empty while the file has no name
  UniqueFd m_fd;
  Buffer m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_used = 0;
};

}  // namespace loomwick::engine
