#include "loomwick/engine/detail/run_manifest.h"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

// Inputs of a re-run from which looking at pages and inputs is split over two threads: below it,
// starting a thread costs more than it saves.
constexpr std::size_t kParallelChecks = 256;

UniqueFd openFolderToLookIn(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

RunManifest::RunManifest(Settings settings, std::string inputFolder, std::string outputFolder,
                         std::stop_token stop, MessageSink send)
    : m_settings(settings),
      m_inputPath(std::move(inputFolder)),
      m_outputPath(std::move(outputFolder)),
      m_stop(std::move(stop)),
      m_send(std::move(send)) {}

void RunManifest::send(MessageKind kind, std::string text) const {
  RunMessage message;
  message.kind = kind;
  message.text = std::move(text);
  m_send(std::move(message));
}

void RunManifest::startLookingAtInputs(std::vector<std::string_view> names) {
  if (!m_settings.incremental || m_settings.dryRun || m_settings.jobs < 2 ||
      names.size() < kParallelChecks) {
    return;
  }
  m_inputFolder = openFolderToLookIn(m_inputPath);
  if (!m_inputFolder.valid()) return;
  m_inputStamps.assign(names.size(), SourceStamp{});
  try {
    // Ends early when the run is stopped, or ends before using the looks (the thread's own token).
    m_inputLooker = std::jthread([this, names = std::move(names), fd = m_inputFolder.get()](
                                     const std::stop_token& abandoned) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 256 == 0 && (m_stop.stop_requested() || abandoned.stop_requested())) return;
        m_inputStamps[i] = sourceStampAt(fd, names[i]);
      }
    });
  } catch (const std::system_error&) {
    m_inputStamps.clear();  // no thread to be had: the inputs are looked at with the pages
  }
}

void RunManifest::forgetInputLooks() {
  if (m_inputLooker.joinable()) {
    m_inputLooker.request_stop();
    m_inputLooker.join();
  }
  m_inputStamps.clear();
  m_inputStampsStale = true;
}

// A manifest that cannot be read costs only what it would have let a run remove.
void RunManifest::open(int outputFd, std::size_t pages, std::uint64_t rulesHash) {
  if (m_settings.dryRun) {
    if (m_settings.clean) openToTellRemovals();
    return;
  }
  if (!m_settings.keep) return;
  std::optional<ManifestFile> previous;
  try {
    previous = readManifest(outputFd, fs::path(m_outputPath));
  } catch (const Error& e) {
    send(MessageKind::Warning,
         std::string(e.what()) + "; it is replaced, and nothing is removed by it");
  }
  m_outputFd = outputFd;
  m_keeper.emplace(outputFd, fs::path(m_outputPath), std::move(previous));
  for (const std::string& name : m_keeper->dropEntriesOutside()) {
    send(MessageKind::Warning,
         "the manifest " + inQuotes(fs::path(m_outputPath) / kManifestName) + " lists " +
             inQuotes(name) +
             ", which is outside the output folder or behind a link; the entry is ignored");
  }
  m_keeper->reserve(pages);
  m_rulesHash = rulesHash;
  // Without it no source is recorded and no page reused: the run is then a full one.
  if (!m_inputFolder.valid() || m_inputStampsStale) m_inputFolder = openFolderToLookIn(m_inputPath);
}

// A dry run with --clean reads the manifest only to say what the real run would remove; a folder
// or manifest that is not there means nothing would be.
void RunManifest::openToTellRemovals() {
  m_dryRunOutput = openFolderToLookIn(m_outputPath);
  if (!m_dryRunOutput.valid()) return;
  std::optional<ManifestFile> previous;
  try {
    previous = readManifest(m_dryRunOutput.get(), fs::path(m_outputPath));
  } catch (const Error& e) {
    send(MessageKind::Warning,
         std::string(e.what()) + "; a real run replaces it, and removes nothing by it");
  }
  m_keeper.emplace(m_dryRunOutput.get(), fs::path(m_outputPath), std::move(previous));
}

// A page is taken as it is when it is as the previous run wrote it and was made from this input
// as it is now under the same rules and input folder text.
std::vector<const ManifestEntry*> RunManifest::planReuse(std::span<const Page> pages,
                                                         const ExpectedHash& expected) {
  std::vector<const ManifestEntry*> reuse(pages.size(), nullptr);
  struct Candidate {
    std::size_t file;
    const ManifestEntry* entry;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const ManifestEntry* entry = m_keeper->previous(pages[i].page);
    if (entry == nullptr || !entry->source) continue;
    const std::optional<std::uint64_t> hash = expected(i, *entry);
    if (!hash || entry->source->rulesHash != *hash) continue;
    candidates.push_back({i, entry});
  }
  if (m_inputLooker.joinable()) m_inputLooker.join();
  // Looks taken before waiting for another run's lock may miss what it or the user changed.
  if (m_inputStampsStale) m_inputStamps.clear();
  // Two looks per file, at its page and at its input (unless taken already). Each candidate is
  // a different file, so the two halves write different elements of `reuse`.
  const auto check = [outputFd = m_outputFd,
                      inputFd = m_inputFolder.get(),
                      pages,
                      &reuse,
                      &stamps = m_inputStamps](std::span<const Candidate> part) {
    for (const Candidate& c : part) {
      if (writtenFileAt(outputFd, c.entry->name) != c.entry->written) continue;
      const std::string_view name = pages[c.file].input;
      const SourceStamp input = stamps.empty() ? sourceStampAt(inputFd, name) : stamps[c.file];
      if (sourceUnchanged(input, name, *c.entry->source)) reuse[c.file] = c.entry;
    }
  };
  const std::span<const Candidate> all(candidates);
  if (m_settings.jobs < 2 || candidates.size() < kParallelChecks) {
    check(all);
  } else {
    const std::size_t half = candidates.size() / 2;
    std::jthread other;
    try {
      other = std::jthread(check, all.subspan(half));
    } catch (const std::system_error&) {
      check(all.subspan(half));  // no thread to be had: this one looks at both halves
    }
    check(all.first(half));
  }
  std::vector<SourceStamp>().swap(m_inputStamps);
  return reuse;
}

std::vector<std::string> RunManifest::close(bool completed, const RunReport& report) {
  if (m_settings.dryRun) {
    if (completed && m_settings.clean) tellRemovals(report);
    return {};
  }
  if (!m_keeper) return {};
  std::vector<std::string> removed;
  if (completed && m_settings.clean) {
    if (!m_keeper->hadManifest()) {
      send(MessageKind::Notice,
           "no manifest in " + inQuotes(m_outputPath) + ", so no page was removed");
    } else if (report.errors > 0) {
      send(MessageKind::Notice, "the run had errors, so no page was removed");
    } else {
      removed = m_keeper->removeStale();
      for (const std::string& name : removed)
        send(MessageKind::Notice, "removed " + inQuotes(name));
    }
  }
  try {
    // A re-run that changed nothing leaves the folder as it was.
    m_keeper->save(m_settings.incremental);
  } catch (const Error& e) {
    send(MessageKind::Error, e.what());
  }
  return removed;
}

// What close() would remove, said in the same order and without removing anything.
void RunManifest::tellRemovals(const RunReport& report) {
  if (!m_keeper || !m_keeper->hadManifest()) {
    send(MessageKind::Notice,
         "no manifest in " + inQuotes(m_outputPath) + ", so no page would be removed");
    return;
  }
  if (report.errors > 0) {
    send(MessageKind::Notice, "the run has errors, so no page would be removed");
    return;
  }
  for (const PlannedPage& page : report.plannedPages) m_keeper->planned(page.page);
  if (!report.plannedIndexPage.empty()) m_keeper->planned(report.plannedIndexPage);
  for (const std::string& name : m_keeper->staleFiles()) {
    send(MessageKind::Notice, "would remove " + inQuotes(name));
  }
}

}  // namespace loomwick::engine
