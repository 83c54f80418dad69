#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loomwick/engine/detail/manifest.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/unique_fd.h"
#include "loomwick/engine/session.h"

// What a run keeps of the files it writes, for --incremental, --clean and --keep-manifest: the
// previous run's manifest read, the pages that can be taken as they are, the inputs looked at on
// another thread meanwhile, and the new manifest saved (or, for a dry run, what --clean would
// remove said).
namespace loomwick::engine {

class RunManifest {
 public:
  struct Settings {
    bool keep = false;  // a manifest is kept at all
    bool clean = false;
    bool incremental = false;
    bool dryRun = false;
    unsigned jobs = 1;  // threads for a re-run's looks
  };

  RunManifest(Settings settings, std::string inputFolder, std::string outputFolder,
              std::stop_token stop, MessageSink send);
  RunManifest(const RunManifest&) = delete;
  RunManifest& operator=(const RunManifest&) = delete;

  // A re-run spends most of its time looking at inputs and pages; the inputs need neither the
  // rules nor the manifest, so they are looked at on another thread while the run reads both.
  // `names` (relative to the input folder) must stay valid until planReuse().
  void startLookingAtInputs(std::vector<std::string_view> names);
  // The looks taken so far may be wrong: the listing was replaced, or the run waited for
  // another's lock meanwhile. The inputs are looked at again with the pages.
  void forgetInputLooks();

  // Reads the previous manifest from the output folder open as `outputFd`; one that cannot be
  // read is replaced and removes nothing. `pages` is how many files the run may write;
  // `rulesHash` is what every page is made from besides its input. A dry run only reads it, to
  // say what --clean would remove.
  void open(int outputFd, std::size_t pages, std::uint64_t rulesHash);

  // One page that may be taken as it is: its input and page names, relative to the folders.
  struct Page {
    std::string_view input;
    std::string_view page;
  };
  // What the source of `entry`, the previous page of file `file`, must record for the page to be
  // taken: nullopt where it must be made anew anyway.
  using ExpectedHash =
      std::function<std::optional<std::uint64_t>(std::size_t file, const ManifestEntry& entry)>;
  // By file, the previous entry of each page that is as the previous run wrote it and was made
  // from its input as it is now, under what `expected` says; nullptr for the others.
  [[nodiscard]] std::vector<const ManifestEntry*> planReuse(std::span<const Page> pages,
                                                            const ExpectedHash& expected);

  // nullptr when the run keeps no manifest.
  [[nodiscard]] ManifestKeeper* keeper() { return m_keeper ? &*m_keeper : nullptr; }
  // Set when the run records what its pages are made from.
  [[nodiscard]] const std::optional<std::uint64_t>& rulesHash() const { return m_rulesHash; }
  // The input folder, open to look at inputs by name; -1 when not needed.
  [[nodiscard]] int inputFd() const { return m_inputFolder.get(); }

  // Ends the record of a run. After a completed run with --clean and no errors, removes the files
  // the previous run wrote and this one did not, and returns them, for the caller to remove the
  // folders they leave empty; a dry run says what it would remove (from `report`'s plan). Then
  // saves the manifest; a re-run that changed nothing leaves it as it was.
  [[nodiscard]] std::vector<std::string> close(bool completed, const RunReport& report);

 private:
  void openToTellRemovals();
  void tellRemovals(const RunReport& report);
  void send(MessageKind kind, std::string text) const;

  Settings m_settings;
  std::string m_inputPath;
  std::string m_outputPath;
  std::stop_token m_stop;
  MessageSink m_send;
  int m_outputFd = -1;
  std::optional<ManifestKeeper> m_keeper;
  std::optional<std::uint64_t> m_rulesHash;
  UniqueFd m_inputFolder;                  // O_PATH: only to look at files in it by name
  UniqueFd m_dryRunOutput;                 // a dry run's look at the manifest, never written
  std::vector<SourceStamp> m_inputStamps;  // the early looks, by file
  bool m_inputStampsStale = false;
  std::jthread m_inputLooker;  // last, so that it ends before what it reads goes
};

}  // namespace loomwick::engine
