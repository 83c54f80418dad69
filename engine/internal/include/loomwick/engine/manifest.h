#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/rules.h"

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

// What a page was made from, recorded only where the same input, rules and folder text will give
// the same page again without a message: an incremental run then takes the page as it is.
struct PageSource {
  std::string input;  // the input file's name
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t rulesHash = 0;
  std::string title;
  bool operator==(const PageSource&) const = default;
};

struct ManifestEntry {
  WrittenFile written;
  std::optional<PageSource> source;
  bool operator==(const ManifestEntry&) const = default;
};

using Manifest = std::map<std::string, ManifestEntry>;  // by file name

// The input file at `path` as a source: its size, modification time and inode now; nullopt when
// it cannot be looked at, or was changed so recently that a change within the same tick of the
// file system's clock could go unseen.
[[nodiscard]] std::optional<PageSource> pageSourceAt(const std::filesystem::path& path,
                                                     std::string input);

// Everything besides the input that a page is made from, as one number.
[[nodiscard]] std::uint64_t rulesHash(const Rules& rules, std::string_view inputFolder,
                                      char separator);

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

  // Records the file `name` of the folder as this run wrote it, as it is now, and what it was
  // made from when that is known.
  void wrote(const std::string& name, std::optional<PageSource> source = std::nullopt);

  // The previous run's entry for `name` when the file is still as that run wrote it.
  [[nodiscard]] const ManifestEntry* unchanged(const std::string& name) const;

  // Records the file `name` as taken over unchanged from the previous run.
  void kept(const std::string& name, const ManifestEntry& entry) { m_written[name] = entry; }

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
