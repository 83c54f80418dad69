#pragma once

#include <string>
#include <string_view>

#include "loomwick/engine/site_options.h"

namespace loomwick::engine {

// Where the lines of a page go; every line is ended by endLine().
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void append(std::string_view bytes) = 0;
  virtual void endLine() = 0;
  // One whole line: `text`, then `tail`, then the line end; one call where a page has most of
  // its lines.
  virtual void appendLine(std::string_view text, std::string_view tail) {
    append(text);
    append(tail);
    endLine();
  }
  // What endLine() writes: CR LF, or LF alone under LineEnds=lf.
  void setLineEnding(LineEnding ending) {
    m_lineEnd = ending == LineEnding::Lf ? std::string_view("\n") : std::string_view("\r\n");
  }
  [[nodiscard]] std::string_view lineEnd() const { return m_lineEnd; }

 protected:
  std::string_view m_lineEnd = "\r\n";
};

// Collects a page in memory, lines ended as in the page file.
class StringSink final : public LineSink {
 public:
  void append(std::string_view bytes) override { text.append(bytes); }
  void endLine() override { text.append(m_lineEnd); }
  std::string text;
};

// Takes a page and keeps nothing, for a run that writes nothing.
class DiscardingSink final : public LineSink {
 public:
  void append(std::string_view /*bytes*/) override {}
  void endLine() override {}
  void appendLine(std::string_view /*text*/, std::string_view /*tail*/) override {}
};

}  // namespace loomwick::engine
