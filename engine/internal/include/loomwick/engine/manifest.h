#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loomwick::engine {

// The hidden record, in the output folder, of the files Loomwick wrote there: the pages and the
// index page, each with the size and modification time it had when written, so that a file
// changed or replaced since is known not to be Loomwick's any more.
inline constexpr std::string_view kManifestName = ".loomwick.manifest";

struct WrittenFile {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const WrittenFile&) const = default;
};

using Manifest = std::map<std::string, WrittenFile>;  // by file name

// The size and modification time of the file at `path` now; nullopt when it is not a regular file
// (or not there).
[[nodiscard]] std::optional<WrittenFile> writtenFileAt(const std::filesystem::path& path);

// The manifest in `folder`; nullopt when there is none. Throws loomwick::Error naming the file when
// it cannot be read or is not a manifest.
[[nodiscard]] std::optional<Manifest> readManifest(const std::filesystem::path& folder);

// Writes the manifest into `folder` through a temporary file renamed into place.
void writeManifest(const std::filesystem::path& folder, const Manifest& manifest);

// The text form, for tests: a header line, then "name size nanoseconds" per file, with "%",
// spaces and control bytes of names written as %XX.
[[nodiscard]] std::string manifestText(const Manifest& manifest);
[[nodiscard]] std::optional<Manifest> parseManifest(std::string_view text);

// The manifest through one run: what the previous run left, and what this one writes.
class ManifestKeeper {
 public:
  ManifestKeeper(std::filesystem::path folder, std::optional<Manifest> previous)
      : m_folder(std::move(folder)), m_previous(std::move(previous)) {}

  [[nodiscard]] bool hadManifest() const { return m_previous.has_value(); }

  // Records the file `name` of the folder as this run wrote it, as it is now.
  void wrote(const std::string& name);

  // Removes the files that the previous manifest lists, that this run did not write, and that
  // are still as Loomwick wrote them; returns their names. A file changed since is left alone.
  std::vector<std::string> removeStale();

  // Writes the manifest: this run's files, and the previous run's that are still there unchanged
  // (a stopped or failed run forgets nothing it may have to remove later).
  void save() const;

 private:
  [[nodiscard]] bool stillAsWritten(const std::string& name, const WrittenFile& file) const;

  std::filesystem::path m_folder;
  std::optional<Manifest> m_previous;
  Manifest m_written;
};

}  // namespace loomwick::engine
