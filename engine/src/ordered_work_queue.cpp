#include "loomwick/engine/ordered_work_queue.h"

#include <algorithm>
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

OrderedWorkQueue::Limits OrderedWorkQueue::normalized(Limits limits) {
  if (limits.workers == 0) limits.workers = 1;
  if (limits.ahead < limits.workers) limits.ahead = limits.workers;
  return limits;
}

OrderedWorkQueue::OrderedWorkQueue(std::size_t count, Limits limits, Work work)
    : m_work(std::move(work)),
      m_limits(normalized(limits)),
      m_count(count),
      m_slots(std::max<std::size_t>(1, std::min(count, m_limits.ahead))) {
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
  return m_nextToClaim < m_count && m_nextToClaim < m_awaited + m_limits.ahead;
}

bool OrderedWorkQueue::mayHold(std::size_t index, std::size_t bytes) const {
  const Slot& slot = slotOf(index);
  if (index == m_awaited) return slot.bytes + bytes <= kAwaitedBytes;
  // One message always fits, so that an item never waits on an empty budget.
  return slot.messages.empty() || m_heldBytes + bytes <= m_limits.heldBytes;
}

void OrderedWorkQueue::workerLoop(unsigned worker) {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock,
                     [this] { return m_abandoned || m_nextToClaim >= m_count || mayClaim(); });
      if (m_abandoned || m_nextToClaim >= m_count) return;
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
      slotOf(index).done = true;
      slotOf(index).failure = failure;
    }
    m_changed.notify_all();
  }
}

bool OrderedWorkQueue::post(std::size_t index, RunMessage message) {
  const std::size_t bytes = sizeOf(message);
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_abandoned || mayHold(index, bytes); });
  if (m_abandoned) return false;
  Slot& slot = slotOf(index);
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
  Slot& slot = slotOf(index);
  m_heldBytes -= slot.bytes;
  m_changed.notify_all();
  for (;;) {
    m_changed.wait(lock, [&] { return slot.done || !slot.messages.empty(); });
    std::vector<RunMessage> messages = std::move(slot.messages);
    slot.messages.clear();
    slot.bytes = 0;
    const bool done = slot.done;
    std::exception_ptr failure;
    if (done) {
      // The slot is free for the item `ahead` places on, claimed once the next item is awaited.
      slot.done = false;
      failure = std::exchange(slot.failure, nullptr);
    }
    lock.unlock();
    m_changed.notify_all();
    for (RunMessage& message : messages) deliver(std::move(message));
    if (done) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
    lock.lock();
  }
}

}  // namespace loomwick::engine
