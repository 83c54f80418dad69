/*
 * EventHub numbers finished runs and keeps only the latest event's JSON and error flag, all under
 * one mutex. publish bumps the number and wakes waiting streams, greeting picks a new stream's
 * first event, and nextAfter hands on newer ones.
 */
#include "event_hub.h"

namespace loomwick::server {

bool EventHub::openStream() {
  const std::scoped_lock lock(m_mutex);
  // A stopped hub, or one already holding m_maxStreams streams, refuses.
  if (m_stopped || m_streams >= m_maxStreams) return false;
  ++m_streams;
  return true;
}

void EventHub::closeStream() {
  const std::scoped_lock lock(m_mutex);
  // The guard stops an unmatched close from wrapping the unsigned count.
  if (m_streams > 0) --m_streams;
}

void EventHub::publish(const std::string& data, bool errors) {
  {
    const std::scoped_lock lock(m_mutex);
    ++m_sequence;
    m_latestData = data;
    m_latestErrors = errors;
  }
  m_changed.notify_all();
}

std::uint64_t EventHub::sequence() {
  const std::scoped_lock lock(m_mutex);
  return m_sequence;
}

void EventHub::stop() {
  {
    const std::scoped_lock lock(m_mutex);
    m_stopped = true;
  }
  m_changed.notify_all();
}

// Callers hold m_mutex.
std::string EventHub::latestText() const {
  return "id: " + std::to_string(m_sequence) + "\nevent: run\ndata: " + m_latestData + "\n\n";
}

EventHub::Next EventHub::nextAfter(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // On a timeout, `sequence` stays `seen` and `text` stays empty.
  m_changed.wait_for(lock, timeout, [&] { return m_stopped || m_sequence > seen; });
  Next next;
  next.stopped = m_stopped;
  next.sequence = seen;
  if (!m_stopped && m_sequence > seen) {
    next.sequence = m_sequence;
    next.text = latestText();
  }
  return next;
}

EventHub::Next EventHub::greeting(std::uint64_t lastSeen, bool hasLastSeen) {
  const std::scoped_lock lock(m_mutex);
  Next next;
  next.stopped = m_stopped;
  next.sequence = m_sequence;
  // E.g. a page served under 3 while m_sequence is 5 gets event 5.
  const bool missed = hasLastSeen && lastSeen < m_sequence;
  if (m_sequence > 0 && (missed || m_latestErrors)) next.text = latestText();
  return next;
}

}  // namespace loomwick::server
