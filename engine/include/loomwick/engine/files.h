#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "loomwick/engine/error.h"

// Writing whole files so that no reader ever sees one half-written: what the store needs of the
// writer every page goes through.
namespace loomwick::engine {

// What a failed write throws: the message names the file; `reason()` is the system's words alone.
class WriteError : public Error {
 public:
  WriteError(const std::string& message, std::string reason)
      : Error(message), m_reason(std::move(reason)) {}
  [[nodiscard]] const std::string& reason() const { return m_reason; }

 private:
  std::string m_reason;
};

enum class ExistingFile { Replace, Keep };

// Writes `bytes` to `target` through a temporary file in the same folder, renamed into place, so
// that a stop at any moment leaves the old file or the new one, never a part. With Keep, a file
// already named `target` stays as it is and the result is false; the new file is flushed to the
// device before it is named. Throws WriteError.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         ExistingFile existing);

// Raises the process's soft limit of open files to its hard limit, so that a run with many jobs
// is not held to a default meant for programs that open a few files. A process-wide setting: each
// program calls it once from main, never a library.
void raiseOpenFileLimit();

}  // namespace loomwick::engine
