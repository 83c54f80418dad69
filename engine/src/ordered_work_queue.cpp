#include "loomwick/engine/ordered_work_queue.h"

#include <utility>

namespace loomwick::engine {

namespace {

// Counted against the budget: the message with its texts.
std::size_t sizeOf(const RunMessage& message) {
  return sizeof message + message.text.size() + message.detail.size() + message.file.size();
}

// The awaited item's messages flow on, but a consumer slower than its worker must not let them
// pile up without end.
constexpr std::size_t kAwaitedBytes = std::size_t{1} << 18;

}  // namespace

OrderedWorkQueue::OrderedWorkQueue(std::size_t count, Limits limits, Work work)
    : m_work(std::move(work)), m_limits(limits), m_slots(count) {
  if (m_limits.workers == 0) m_limits.workers = 1;
  if (m_limits.ahead < m_limits.workers) m_limits.ahead = m_limits.workers;
  for (unsigned j = 0; j < m_limits.workers; ++j) {
    m_threads.emplace_back([this, j] { workerLoop(j); });
  }
}

OrderedWorkQueue::~OrderedWorkQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

bool OrderedWorkQueue::mayClaim() const {
  return m_nextToClaim < m_slots.size() && m_nextToClaim < m_awaited + m_limits.ahead;
}

bool OrderedWorkQueue::mayHold(std::size_t index, std::size_t bytes) const {
  if (index == m_awaited) return m_slots[index].bytes + bytes <= kAwaitedBytes;
  // One message always fits, so that an item never waits on an empty budget.
  return m_slots[index].messages.empty() || m_heldBytes + bytes <= m_limits.heldBytes;
}

void OrderedWorkQueue::workerLoop(unsigned worker) {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(
          lock, [this] { return m_abandoned || m_nextToClaim >= m_slots.size() || mayClaim(); });
      if (m_abandoned || m_nextToClaim >= m_slots.size()) return;
      index = m_nextToClaim++;
    }
    std::exception_ptr failure;
    try {
      m_work(worker, index, [this, index](RunMessage message) {
        return post(index, std::move(message));
      });
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(m_mutex);
      m_slots[index].done = true;
      m_slots[index].failure = failure;
    }
    m_changed.notify_all();
  }
}

bool OrderedWorkQueue::post(std::size_t index, RunMessage message) {
  const std::size_t bytes = sizeOf(message);
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_abandoned || mayHold(index, bytes); });
  if (m_abandoned) return false;
  Slot& slot = m_slots[index];
  if (index != m_awaited) m_heldBytes += bytes;
  slot.bytes += bytes;
  slot.messages.push_back(std::move(message));
  lock.unlock();
  m_changed.notify_all();
  return true;
}

void OrderedWorkQueue::await(std::size_t index, const Deliver& deliver) {
  std::unique_lock lock(m_mutex);
  m_awaited = index;
  // The item's messages no longer count against the budget of the items ahead.
  m_heldBytes -= m_slots[index].bytes;
  m_changed.notify_all();
  for (;;) {
    Slot& slot = m_slots[index];
    m_changed.wait(lock, [&] { return slot.done || !slot.messages.empty(); });
    std::vector<RunMessage> messages = std::move(slot.messages);
    slot.messages.clear();
    slot.bytes = 0;
    const bool done = slot.done;
    lock.unlock();
    m_changed.notify_all();
    for (RunMessage& message : messages) deliver(std::move(message));
    if (done) {
      if (slot.failure) std::rethrow_exception(slot.failure);
      return;
    }
    lock.lock();
  }
}

}  // namespace loomwick::engine
