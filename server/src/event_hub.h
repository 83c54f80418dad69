#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The news of finished runs, handed to every open event stream.
namespace loomwick::server {

class EventHub {
 public:
  // A stream may be opened only while fewer than `maxStreams` are: each one holds a worker.
  explicit EventHub(unsigned maxStreams) : m_maxStreams(maxStreams) {}

  [[nodiscard]] bool openStream();
  void closeStream();

  // `data` is one line of JSON; it becomes event number sequence()+1.
  void publish(const std::string& data, bool errors);
  [[nodiscard]] std::uint64_t sequence();
  // Wakes every waiting stream for good.
  void stop();

  struct Next {
    bool stopped = false;
    std::uint64_t sequence = 0;  // of the event in `text`, or the one already seen
    std::string text;            // a whole event as the stream sends it; empty on a timeout
  };
  // The latest event when it is newer than `seen`, waiting up to `timeout` for one.
  [[nodiscard]] Next nextAfter(std::uint64_t seen, std::chrono::milliseconds timeout);
  // What a stream opened now must be told: the latest event when the client missed it (its
  // Last-Event-ID, or the number its page was served under, is older) or when it shows errors,
  // which a page loaded now must show too.
  [[nodiscard]] Next greeting(std::uint64_t lastSeen, bool hasLastSeen);

 private:
  std::string latestText() const;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  unsigned m_maxStreams;
  unsigned m_streams = 0;
  bool m_stopped = false;
  std::uint64_t m_sequence = 0;
  std::string m_latestData;
  bool m_latestErrors = false;
};

}  // namespace loomwick::server
