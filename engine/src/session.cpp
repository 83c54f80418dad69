#include "loomwick/engine/session.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "loomwick/engine/error.h"
#include "loomwick/engine/file_writer.h"
#include "loomwick/engine/index_page.h"
#include "loomwick/engine/names.h"
#include "loomwick/engine/page.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

struct InputFile {
  std::string name;
  fs::path path;
  std::string pageName;
};

// What converting one file left for the run to finish in file order.
struct FileOutcome {
  std::unique_ptr<AtomicFileWriter> page;  // complete, not yet under its real name
  std::string title;
  std::vector<RunMessage> messages;  // held back when files are converted in parallel
  std::optional<std::string> error;
  bool stopped = false;
  bool done = false;
};

RunMessage makeMessage(MessageKind kind, std::string text, std::string file = {}) {
  RunMessage message;
  message.kind = kind;
  message.text = std::move(text);
  message.file = std::move(file);
  return message;
}

// Regular files (or links to them) of the folder, hidden names left out, sorted by name bytes so
// that runs are reproducible and a later name wins a page-name clash.
std::vector<InputFile> listInputFolder(const std::string& folder) {
  std::vector<InputFile> files;
  std::error_code error;
  fs::directory_iterator it(fs::path(folder), error);
  if (error) {
    throw Error("cannot list input folder " + inQuotes(folder) + ": " + error.message());
  }
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      throw Error("cannot list input folder " + inQuotes(folder) + ": " + error.message());
    }
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    // The entry knows its type from the listing; only a link costs a stat to follow it.
    std::error_code statusError;
    if (!it->is_regular_file(statusError) || statusError) continue;
    InputFile file;
    file.path = fs::path(folder + name);
    file.pageName = pageFileName(name);
    file.name = std::move(name);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) {
    return a.name < b.name;
  });
  return files;
}

// `pageBuffer` is the converting thread's output buffer: the page is written out to its temporary
// file here and the buffer taken back, so a page waiting for its turn to be finished holds no
// memory, and no buffer is allocated per file.
void convertOne(PageConverter& converter, const InputFile& file, const std::string& outputFolder,
                const MessageSink& messages, std::stop_token stop,
                AtomicFileWriter::Buffer& pageBuffer, FileOutcome& outcome) {
  try {
    outcome.page = std::make_unique<AtomicFileWriter>(fs::path(outputFolder + file.pageName),
                                                      std::move(pageBuffer));
    outcome.title = converter.convert(file.path, file.name, *outcome.page, messages, stop);
    pageBuffer = outcome.page->releaseBuffer();
  } catch (const ConversionStopped&) {
    outcome.page.reset();
    outcome.stopped = true;
  } catch (const std::exception& e) {
    outcome.page.reset();
    outcome.error = e.what();
  }
}

class Run {
 public:
  Run(const RunOptions& options, RunObserver& observer, std::stop_token stop)
      : m_options(options), m_observer(observer), m_stop(std::move(stop)) {}

  RunReport run(std::string_view sessionText);

 private:
  void send(RunMessage message);
  void sendError(std::string text) { send(makeMessage(MessageKind::Error, std::move(text))); }
  bool prepare(std::string_view sessionText);
  bool convertSerially();
  bool convertInParallel(unsigned jobs);
  void finishFile(std::size_t index, FileOutcome& outcome);
  void writeIndex();

  const RunOptions& m_options;
  RunObserver& m_observer;
  std::stop_token m_stop;
  RunReport m_report;
  SessionFolders m_folders;
  std::vector<InputFile> m_files;
  Rules m_rules;
  IndexList m_index;
  std::unordered_map<std::string, std::string> m_writtenPages;  // page name -> input file name
};

void Run::send(RunMessage message) {
  switch (message.kind) {
    case MessageKind::Error:
      ++m_report.errors;
      break;
    case MessageKind::Warning:
      ++m_report.warnings;
      break;
    case MessageKind::ErrorCondition:
      ++m_report.errorConditions;
      break;
    case MessageKind::Usage:
      break;
  }
  m_observer.message(message);
}

bool Run::prepare(std::string_view sessionText) {
  const auto folders = splitSessionText(sessionText, m_options.separator);
  if (!folders) {
    send(makeMessage(MessageKind::Usage, std::string(kMissingPathMessage)));
    m_report.outcome = RunOutcome::Refused;
    return false;
  }
  m_folders = *folders;
  const fs::path input(m_folders.input);
  const fs::path output(m_folders.output);

  std::error_code error;
  const fs::file_status inputStatus = fs::status(input, error);
  if (!fs::is_directory(inputStatus)) {
    sendError("cannot read input folder " + inQuotes(input) + ": " +
              (fs::exists(inputStatus) ? "it is not a folder" : "no such folder"));
    m_report.outcome = RunOutcome::Failed;
    return false;
  }
  // Pages written into the input folder would overwrite inputs and be converted by the next run.
  if (fs::exists(output, error) && fs::equivalent(input, output, error)) {
    send(makeMessage(MessageKind::Usage, std::string(kSameFolderMessage)));
    m_report.outcome = RunOutcome::Refused;
    return false;
  }
  const fs::file_status outputStatus = fs::status(output, error);
  if (fs::exists(outputStatus) && !fs::is_directory(outputStatus)) {
    sendError("cannot use output folder " + inQuotes(output) + ": a file of that name exists");
    m_report.outcome = RunOutcome::Failed;
    return false;
  }

  try {
    m_files = listInputFolder(m_folders.input);
  } catch (const Error& e) {
    sendError(e.what());
    m_report.outcome = RunOutcome::Failed;
    return false;
  }
  m_report.filesListed = m_files.size();
  m_observer.progress(progressText(1, static_cast<long long>(m_files.size())));

  try {
    if (!m_options.loadRules) throw Error("no rules database was given");
    m_rules = m_options.loadRules();
  } catch (const Error& e) {
    sendError(e.what());
    m_report.outcome = RunOutcome::Failed;
    return false;
  }

  fs::create_directories(output, error);
  if (error) {
    sendError("cannot create output folder " + inQuotes(output) + ": " + error.message());
    m_report.outcome = RunOutcome::Failed;
    return false;
  }
  return true;
}

void Run::finishFile(std::size_t index, FileOutcome& outcome) {
  const InputFile& file = m_files[index];
  for (RunMessage& message : outcome.messages) send(std::move(message));
  if (outcome.error) {
    sendError(*outcome.error);
  } else if (outcome.page) {
    try {
      outcome.page->commit();
      const auto [earlier, isNew] = m_writtenPages.try_emplace(file.pageName, file.name);
      if (!isNew) {
        send(makeMessage(MessageKind::Warning,
                         "the page " + inQuotes(file.pageName) + " of " + inQuotes(file.name) +
                             " replaces the page of " + inQuotes(earlier->second),
                         file.name));
        earlier->second = file.name;
      }
      const FileType* type = m_rules.findFileType(fileTypeKey(file.name));
      m_index.add(IndexEntry(type ? std::string_view(type->groupId) : std::string_view(),
                             file.pageName,
                             outcome.title));
      ++m_report.pagesWritten;
    } catch (const Error& e) {
      sendError(e.what());
    }
  }
  outcome.page.reset();
  m_observer.progress(
      progressText(static_cast<long long>(index) + 1, static_cast<long long>(m_files.size())));
}

bool Run::convertSerially() {
  PageConverter converter(m_rules);
  AtomicFileWriter::Buffer pageBuffer;
  const MessageSink live = [this](RunMessage message) { send(std::move(message)); };
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    if (m_stop.stop_requested()) return false;
    FileOutcome outcome;
    convertOne(converter, m_files[i], m_folders.output, live, m_stop, pageBuffer, outcome);
    if (outcome.stopped) return false;
    finishFile(i, outcome);
  }
  return !m_stop.stop_requested();
}

// Files are converted ahead, each into its unnamed or temporary page, by jobs - 1 workers and by
// this thread too; this thread alone finishes them, strictly in file order (messages, naming,
// index entry), so the output equals that of a serial run. It converts a file itself only when
// the next one to finish is not ready, so it seldom sleeps and no core idles while it waits.
bool Run::convertInParallel(unsigned jobs) {
  const std::size_t count = m_files.size();
  // How far conversion may run ahead of finishing. A large file holds up finishing for as long as
  // thousands of small ones take, so a narrow window would leave the other cores idle; each file
  // ahead costs only an open descriptor and its held messages.
  const std::size_t window = std::size_t{jobs} * 64;
  std::vector<FileOutcome> outcomes(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t nextToClaim = 0;
  std::size_t nextToFinish = 0;
  bool abandon = false;

  // Both under the lock.
  auto claimable = [&] { return nextToClaim < count && nextToClaim < nextToFinish + window; };
  auto convertClaimed = [&](PageConverter& converter,
                            AtomicFileWriter::Buffer& pageBuffer,
                            std::size_t index) {
    FileOutcome outcome;
    std::vector<RunMessage> held;
    const MessageSink hold = [&held](RunMessage message) { held.push_back(std::move(message)); };
    convertOne(converter, m_files[index], m_folders.output, hold, m_stop, pageBuffer, outcome);
    outcome.messages = std::move(held);
    {
      std::lock_guard lock(mutex);
      outcomes[index] = std::move(outcome);
      outcomes[index].done = true;
    }
    changed.notify_all();
  };

  auto worker = [&] {
    PageConverter converter(m_rules);
    AtomicFileWriter::Buffer pageBuffer;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandon || nextToClaim >= count || claimable(); });
        if (abandon || nextToClaim >= count) return;
        index = nextToClaim++;
      }
      convertClaimed(converter, pageBuffer, index);
    }
  };

  std::vector<std::thread> threads;
  auto stopWorkers = [&] {
    {
      std::lock_guard lock(mutex);
      abandon = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  };
  struct JoinOnExit {
    decltype(stopWorkers)& stop;
    ~JoinOnExit() { stop(); }
  } joinOnExit{stopWorkers};
  for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);

  PageConverter converter(m_rules);
  AtomicFileWriter::Buffer pageBuffer;
  for (std::size_t i = 0; i < count; ++i) {
    FileOutcome outcome;
    for (;;) {
      std::unique_lock lock(mutex);
      if (outcomes[i].done) {
        outcome = std::move(outcomes[i]);
        break;
      }
      if (claimable()) {
        const std::size_t index = nextToClaim++;
        lock.unlock();
        convertClaimed(converter, pageBuffer, index);
        continue;
      }
      changed.wait(lock, [&] { return outcomes[i].done || claimable(); });
    }
    if (outcome.stopped || m_stop.stop_requested()) return false;
    finishFile(i, outcome);
    {
      std::lock_guard lock(mutex);
      nextToFinish = i + 1;
    }
    changed.notify_all();
  }
  return !m_stop.stop_requested();
}

void Run::writeIndex() {
  m_observer.progress(kCreatingIndexText);
  const std::string& name = m_rules.settings.indexPageName;
  if (!isBareFileName(name)) {
    sendError("the IndexPageName setting " + inQuotes(name) +
              " is not a plain file name; the index page was not written");
    return;
  }
  if (const auto page = m_writtenPages.find(name); page != m_writtenPages.end()) {
    send(makeMessage(MessageKind::Warning,
                     "the index page " + inQuotes(name) + " replaces the page of " + inQuotes(page->second)));
  }
  const fs::path path(m_folders.output + name);
  try {
    AtomicFileWriter writer(path);
    writeIndexPage(m_index, m_rules, writer);
    writer.commit();
    m_report.indexPage = path;
  } catch (const Error& e) {
    sendError(e.what());
  }
}

RunReport Run::run(std::string_view sessionText) {
  if (!prepare(sessionText)) return m_report;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = m_options.jobs == 0 ? cores : m_options.jobs;
  const bool finished =
      jobs > 1 && m_files.size() > 1
          ? convertInParallel(std::min<unsigned>(
                jobs, static_cast<unsigned>(std::min<std::size_t>(m_files.size(), 1024))))
          : convertSerially();
  if (!finished) {
    m_report.outcome = RunOutcome::Stopped;
    return m_report;
  }
  writeIndex();
  m_observer.progress(kFinishedText);
  m_report.outcome = RunOutcome::Completed;
  return m_report;
}

}  // namespace

RunReport runSession(std::string_view sessionText, const RunOptions& options, RunObserver& observer,
                     std::stop_token stop) {
  return Run(options, observer, std::move(stop)).run(sessionText);
}

}  // namespace loomwick::engine
