#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomwick/engine/rules.h"

namespace loomwick::engine {

// The hidden record, in the output folder, of the files Loomwick wrote there: the pages and the
// index page, each with the size, modification time and inode change time it had when written,
// so that a file changed or replaced since is known not to be Loomwick's any more.
inline constexpr std::string_view kManifestName = ".loomwick.manifest";

// The change time is the one a tool that sets the modification time back (`touch -r`, `tar`)
// cannot set, so a same-size change made that way is still seen. 0: not recorded (a manifest of
// an earlier version).
struct WrittenFile {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const WrittenFile&) const = default;
};

// Whether a file as it is `now` is still the one `recorded`; one recorded without its change
// time is judged by its size and modification time, as it was when recorded.
[[nodiscard]] bool stillAsRecorded(const WrittenFile& now, const WrittenFile& recorded);

// What a page was made from, recorded only where the same input, rules and folder text will give
// the same page again without a message: an incremental run then takes the page as it is. `Text`
// is std::string while a page is made, and a view into its manifest's storage once recorded.
template <typename Text>
struct BasicPageSource {
  Text input;  // the input file's name
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;  // 0: not recorded, so the input counts as changed
  std::uint64_t inode = 0;
  std::uint64_t rulesHash = 0;
  Text title;
  bool operator==(const BasicPageSource&) const = default;
};
using PageSource = BasicPageSource<std::string>;
using RecordedSource = BasicPageSource<std::string_view>;

// One file of a manifest; its texts live as long as the manifest that holds it.
struct ManifestEntry {
  std::string_view name;
  WrittenFile written;
  std::optional<RecordedSource> source;
  // The entry's line as read from a manifest file (without its end), written back as it is; empty
  // for an entry made otherwise. No part of what the entry says.
  std::string_view line;
  bool operator==(const ManifestEntry& other) const {
    return name == other.name && written == other.written && source == other.source;
  }
};

// The files of a manifest by name. A run reads one with thousands of entries and often writes the
// same back, so the entries are views into one block of text (the file's own, or copies made as
// entries are added) rather than a node and strings each.
class Manifest {
 public:
  Manifest();
  ~Manifest();
  Manifest(Manifest&&) noexcept;
  Manifest& operator=(Manifest&&) noexcept;

  // Adds the file `name`, or replaces its entry; the texts are copied.
  void set(std::string_view name, const WrittenFile& written,
           const std::optional<RecordedSource>& source = std::nullopt);
  void set(const ManifestEntry& entry) { set(entry.name, entry.written, entry.source); }
  // Adds `entry` as it is, its texts not copied: they must outlive this manifest.
  void adopt(const ManifestEntry& entry);

  // The entry of `name`; nullptr when there is none.
  [[nodiscard]] const ManifestEntry* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The entries, sorted by name bytes, one per name.
  [[nodiscard]] const std::vector<ManifestEntry>& entries() const;
  [[nodiscard]] std::size_t size() const { return entries().size(); }

  // Makes room for `entries` entries in all.
  void reserve(std::size_t entries) { m_entries.reserve(entries); }

  // Drops the entries for which `drop` holds.
  template <typename Predicate>
  void dropIf(Predicate drop) {
    std::erase_if(m_entries, drop);
  }

  // The text the manifest was parsed from; empty for one built entry by entry.
  [[nodiscard]] std::string_view parsedText() const;

  bool operator==(const Manifest& other) const { return entries() == other.entries(); }

 private:
  friend std::optional<Manifest> parseManifest(std::string text);
  friend class ManifestParser;
  class Store;

  [[nodiscard]] std::string_view keep(std::string_view text);
  void sort() const;

  static constexpr std::size_t kInsertions = 8;

  std::unique_ptr<Store> m_store;
  mutable std::vector<ManifestEntry> m_entries;
  mutable bool m_sorted = true;
  std::size_t m_insertions = 0;  // entries put in their place by adopt()
};

// A manifest file as read, and how the file was then.
struct ManifestFile {
  Manifest manifest;
  WrittenFile file;
  std::uint64_t inode = 0;
};

// The input file `name` of the folder open as `folderFd` (links followed) as a source: its size,
// modification time, change time and inode now; nullopt when it cannot be looked at, was changed
// so recently that a change within the same tick of the file system's clock could go unseen, or
// lies under /proc or /sys, whose files change with no time or size saying so.
[[nodiscard]] std::optional<PageSource> pageSourceAt(int folderFd, std::string_view name);

// An input as pageSourceAt sees it, without its name: kept per file by a re-run that looks at its
// inputs while it reads its rules and manifest.
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uint64_t inode = 0;
  bool known = false;  // false when it could not be looked at, was changed too recently, or is
                       // under /proc or /sys
};
[[nodiscard]] SourceStamp sourceStampAt(int folderFd, std::string_view name);
// How long after an input's change time its stamp is trusted: one looked at sooner is not
// recorded, so the next run converts it again.
[[nodiscard]] std::int64_t changeTimeTickNs();
// Whether the input `name`, as stamped, is still the one `recorded` was made from.
[[nodiscard]] bool sourceUnchanged(const SourceStamp& now, std::string_view name,
                                   const RecordedSource& recorded);

// Everything besides the input that a page is made from, as one number.
[[nodiscard]] std::uint64_t rulesHash(const Rules& rules, std::string_view inputFolder,
                                      char separator);

// The size, modification time and change time of the file `name` (a path beneath the folder open as
// `folderFd`, see isPathBeneath) now; nullopt when it is not a regular file or not there, or a link
// leads to it: no link is followed on the way.
[[nodiscard]] std::optional<WrittenFile> writtenFileAt(int folderFd, std::string_view name);

// The text form: a header line, then "name size modified changed" (times in nanoseconds) per
// file, with "%", spaces and control bytes of names written as %XX, and what a page was made from
// after it where known. An entry read from a manifest file is written as its line was. A manifest
// of the first version, without change times, is read with none recorded.
[[nodiscard]] std::string manifestText(const Manifest& manifest);
[[nodiscard]] std::optional<Manifest> parseManifest(std::string text);

// The manifest in the folder open as `folderFd` (at `folder`); nullopt when there is none. Throws
// loomwick::Error naming the file when it cannot be read or is not a manifest.
[[nodiscard]] std::optional<ManifestFile> readManifest(int folderFd,
                                                       const std::filesystem::path& folder);

// The manifest through one run: what the previous run left, and what this one writes. `folderFd`
// is the output folder, open (and locked) for as long as the keeper is used; `folder` its path.
class ManifestKeeper {
 public:
  ManifestKeeper(int folderFd, std::filesystem::path folder, std::optional<ManifestFile> previous)
      : m_folderFd(folderFd), m_folder(std::move(folder)), m_previous(std::move(previous)) {}

  [[nodiscard]] bool hadManifest() const { return m_previous.has_value(); }

  // Drops the previous run's entries that name no file this run could have written: not a path
  // beneath the folder, or one reached through a link. A manifest is data from disk (a site
  // unpacked from an archive, or shared), so such an entry must never lead a removal outside the
  // folder. Returns their names, for a warning each.
  [[nodiscard]] std::vector<std::string> dropEntriesOutside();

  // Makes room for a run that writes or keeps `files` files.
  void reserve(std::size_t files) { m_written.reserve(files); }

  // Records the file `name` of the folder as this run wrote it, as it is now, and what it was
  // made from when that is known.
  void wrote(std::string_view name, const std::optional<PageSource>& source = std::nullopt);

  // The previous run's entry for `name` when the file is still as that run wrote it.
  [[nodiscard]] const ManifestEntry* unchanged(std::string_view name) const;

  // The previous run's entry for `name`, the file not looked at; nullptr when it has none.
  [[nodiscard]] const ManifestEntry* previous(std::string_view name) const;

  // Records the file of `entry`, one of the previous run's, as taken over unchanged.
  void kept(const ManifestEntry& entry) { m_written.adopt(entry); }

  // Records the file `name` as one this run writes, without looking at it: a dry run's plan.
  void planned(std::string_view name) { m_written.set(name, WrittenFile{}); }

  // Removes the files that the previous manifest lists, that this run did not write, and that
  // are still as Loomwick wrote them; returns their names. A file changed since is left alone.
  std::vector<std::string> removeStale();
  // The files removeStale would remove now, in name order; nothing is removed.
  [[nodiscard]] std::vector<std::string> staleFiles() const;

  // Writes the manifest: this run's files, and the previous run's that are still there unchanged
  // (a stopped or failed run forgets nothing it may have to remove later). With `onlyIfChanged`,
  // a manifest whose bytes equal those of the file read at the start, and that file still as it
  // was read, is left as it is.
  void save(bool onlyIfChanged = false) const;

 private:
  [[nodiscard]] bool stillAsWritten(const ManifestEntry& entry) const;
  [[nodiscard]] bool previousFileUnchanged() const;

  int m_folderFd;
  std::filesystem::path m_folder;
  std::optional<ManifestFile> m_previous;
  Manifest m_written;  // after m_previous, whose texts the entries kept from it view
};

}  // namespace loomwick::engine
