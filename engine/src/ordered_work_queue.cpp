#include "loomwick/engine/detail/ordered_work_queue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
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

// Items done ahead that make waking the consumer worth a context switch: it then takes them one
// after another without sleeping, while the workers go on with the room still left ahead.
constexpr std::size_t kBatch = 64;
// But an item done waits no longer than this for its batch, so that progress is seen to move
// while slow items are converted, and a consumer whose item is done never sleeps on a batch that
// only it could let come (workers held up by what the consumer alone does next).
constexpr std::chrono::milliseconds kMostLag{50};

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
      // At most half the window, so that the workers still have room while the consumer sleeps.
      m_batch(std::clamp<std::size_t>(m_limits.ahead / 2, 1, kBatch)),
      m_slots(std::max<std::size_t>(1, std::min(count, m_limits.ahead))) {
  const unsigned wanted = m_limits.workers;
  m_threads.reserve(wanted);
  try {
    for (unsigned j = 0; j < wanted; ++j) m_threads.emplace_back([this, j] { workerLoop(j); });
  } catch (const std::system_error& e) {
    // A thread may be refused (a process or memory limit): the ones started do all the work.
    if (m_threads.empty()) throw;
    m_workersRefused = wanted - static_cast<unsigned>(m_threads.size());
    m_refusal = e.code().message();
  }
}

OrderedWorkQueue::~OrderedWorkQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
  }
  m_claimWake.notify_all();
  m_postWake.notify_all();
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

// Whether the sleeping consumer is worth waking. Once true it stays true until the consumer acts:
// only the consumer takes messages and items, moves the window and lets waiting posters go on.
bool OrderedWorkQueue::consumerMayGoOn() const {
  const Slot& slot = slotOf(m_awaited);
  if (!slot.messages.empty()) return true;
  if (!slot.done) return false;
  return m_doneAhead >= m_batch || !mayClaim() || m_postWaiters > 0;
}

void OrderedWorkQueue::wakeConsumerIfReady() {
  if (m_consumerWaiting && consumerMayGoOn()) {
    m_consumerWaiting = false;
    m_consumerWake.notify_one();
  }
}

void OrderedWorkQueue::wakeWaitingPosters() {
  if (m_postWaiters > 0) m_postWake.notify_all();
}

// Under the lock; false when nothing is left to claim or the queue is abandoned.
bool OrderedWorkQueue::claim(std::unique_lock<std::mutex>& lock, std::size_t& index) {
  while (!m_abandoned && m_nextToClaim < m_count && !mayClaim()) {
    // The window is full: only the consumer can make room.
    wakeConsumerIfReady();
    ++m_claimWaiters;
    m_claimWake.wait(lock);
    --m_claimWaiters;
  }
  const bool claimed = !m_abandoned && m_nextToClaim < m_count;
  if (claimed) index = m_nextToClaim++;
  // Claiming the last item, or the last the window holds, may leave the consumer the only one
  // who can go on.
  wakeConsumerIfReady();
  return claimed;
}

void OrderedWorkQueue::workerLoop(unsigned worker) {
  std::unique_lock lock(m_mutex);
  std::size_t index = 0;
  while (claim(lock, index)) {
    lock.unlock();
    std::exception_ptr failure;
    try {
      m_work(worker, index, [this, index](RunMessage message) {
        return post(index, std::move(message));
      });
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    Slot& slot = slotOf(index);
    slot.done = true;
    slot.failure = failure;
    ++m_doneAhead;
  }
}

bool OrderedWorkQueue::post(std::size_t index, RunMessage message) {
  const std::size_t bytes = sizeOf(message);
  std::unique_lock lock(m_mutex);
  if (!m_abandoned && !mayHold(index, bytes)) {
    ++m_postWaiters;
    wakeConsumerIfReady();
    while (!m_abandoned && !mayHold(index, bytes)) m_postWake.wait(lock);
    --m_postWaiters;
  }
  if (m_abandoned) return false;
  Slot& slot = slotOf(index);
  if (index != m_awaited) m_heldBytes += bytes;
  slot.bytes += bytes;
  slot.messages.push_back(std::move(message));
  if (index == m_awaited) wakeConsumerIfReady();
  return true;
}

void OrderedWorkQueue::await(std::size_t index, const Deliver& deliver) {
  std::unique_lock lock(m_mutex);
  m_awaited = index;
  // The item's messages no longer count against the budget of the items ahead.
  Slot& slot = slotOf(index);
  m_heldBytes -= slot.bytes;
  wakeWaitingPosters();
  // Workers waiting for room are woken once it is worth their while, not for every item taken.
  if (m_claimWaiters > 0 && mayClaim() && m_awaited + m_limits.ahead - m_nextToClaim >= m_batch) {
    m_claimWake.notify_all();
  }
  for (;;) {
    if (!slot.done && slot.messages.empty()) {
      // About to sleep: whatever room there is must go to the workers first.
      if (m_claimWaiters > 0 && mayClaim()) m_claimWake.notify_all();
      while (!consumerMayGoOn()) {
        m_consumerWaiting = true;
        if (m_consumerWake.wait_for(lock, kMostLag) == std::cv_status::timeout && slot.done) break;
      }
      m_consumerWaiting = false;
    }
    std::vector<RunMessage> messages = std::move(slot.messages);
    slot.messages.clear();
    slot.bytes = 0;
    const bool done = slot.done;
    std::exception_ptr failure;
    if (done) {
      // The slot is free for the item `ahead` places on, claimed once the next item is awaited.
      slot.done = false;
      failure = std::exchange(slot.failure, nullptr);
      --m_doneAhead;
    }
    // A poster of this item may wait for its messages to be taken.
    if (!messages.empty()) wakeWaitingPosters();
    lock.unlock();
    for (RunMessage& message : messages) deliver(std::move(message));
    if (done) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
    lock.lock();
  }
}

}  // namespace loomwick::engine
