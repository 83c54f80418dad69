#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "loomwick/engine/line_sink.h"

namespace loomwick::engine {

// Writes a file through a temporary file in the same folder that is renamed into place by
// commit(), so that a run stopped at any moment never leaves a half-written file under the real
// name. Without commit() the temporary file is removed. Output is buffered; every error throws
// loomwick::Error naming the target file.
class AtomicFileWriter final : public LineSink {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void append(std::string_view bytes) override {
    if (bytes.size() > m_buffer.capacity() - m_buffer.size()) flush();
    if (bytes.size() >= m_buffer.capacity()) {
      writeAll(bytes);
    } else {
      m_buffer.append(bytes);
    }
  }
  // Every line of a page ends with CR LF.
  void endLine() override { append("\r\n"); }
  void line(std::string_view bytes) {
    append(bytes);
    endLine();
  }

  // Makes the file appear under its real name, replacing any file there.
  void commit();
  [[nodiscard]] const std::filesystem::path& target() const { return m_target; }

 private:
  void flush();
  void writeAll(std::string_view bytes);
  void discard() noexcept;
  [[noreturn]] void fail(const char* what, int error);

  std::filesystem::path m_target;
  std::filesystem::path m_temporary;
  int m_fd = -1;
  std::string m_buffer;
};

}  // namespace loomwick::engine
