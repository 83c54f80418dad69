#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loomwick/engine/run_observer.h"

namespace loomwick::engine {

// Runs items 0..count-1 on worker threads, ahead of one consumer that takes them strictly in
// order. An item's messages travel to the consumer, which delivers them in item order on its own
// thread. What is held is bounded: at most `ahead` items are claimed and not yet taken, and
// workers of later items wait once their held messages pass `heldBytes`, while the messages of
// the item the consumer waits for stream through as they come.
//
// Each wake-up of a sleeping thread is a context switch, on a machine with no spare core one per
// wake, so threads are woken only when they can go on: the consumer when its item has a message,
// or is done and either a batch of items is done or the workers cannot go on without it (nothing
// left to claim, the window full, a worker waiting for room for its messages), or at the latest a
// few hundredths of a second after its item is done; workers when they may claim or post again,
// those waiting to claim only once room for a batch is free or the consumer is about to sleep.
class OrderedWorkQueue {
 public:
  struct Limits {
    unsigned workers = 1;
    std::size_t ahead = 1;            // at least `workers`
    std::size_t heldBytes = 1 << 22;  // for all items but the awaited one
  };
  // The limits as the queue keeps to them: at least one worker, and `ahead` at least `workers`.
  [[nodiscard]] static Limits normalized(Limits limits);
  // Posts one message of the item being worked on; false once the queue has been abandoned (the
  // item's work should then stop).
  using Post = std::function<bool(RunMessage)>;
  // Does item `index` on worker `worker` (0..workers-1; one item at a time each). Whatever it
  // leaves for the consumer must be stored by index (at most normalized(limits).ahead items are
  // claimed and not yet taken, so index % ahead names a place that the item after index + ahead - 1
  // is not given until index is taken); the queue makes it visible to the consumer when await()
  // returns.
  using Work = std::function<void(unsigned worker, std::size_t index, const Post& post)>;
  using Deliver = std::function<void(RunMessage)>;

  // Throws std::system_error when not even one worker thread can be started; when some can, the
  // queue goes on with those (see workersRefused).
  OrderedWorkQueue(std::size_t count, Limits limits, Work work);
  // Abandons what is left and joins the workers.
  ~OrderedWorkQueue();
  OrderedWorkQueue(const OrderedWorkQueue&) = delete;
  OrderedWorkQueue& operator=(const OrderedWorkQueue&) = delete;

  // Waits until item `index` (the one after the last awaited) is done, delivering its messages
  // meanwhile. Rethrows what its work threw.
  void await(std::size_t index, const Deliver& deliver);

  // How many of the workers asked for could not be started, and the system's reason.
  [[nodiscard]] unsigned workersRefused() const { return m_workersRefused; }
  [[nodiscard]] const std::string& refusal() const { return m_refusal; }

 private:
  struct Slot {
    std::vector<RunMessage> messages;
    std::size_t bytes = 0;
    bool done = false;
    std::exception_ptr failure;
  };

  void workerLoop(unsigned worker);
  bool claim(std::unique_lock<std::mutex>& lock, std::size_t& index);
  bool post(std::size_t index, RunMessage message);
  [[nodiscard]] bool mayClaim() const;
  [[nodiscard]] bool mayHold(std::size_t index, std::size_t bytes) const;
  [[nodiscard]] bool consumerMayGoOn() const;
  void wakeConsumerIfReady();
  void wakeWaitingPosters();
  Slot& slotOf(std::size_t index) { return m_slots[index % m_slots.size()]; }
  [[nodiscard]] const Slot& slotOf(std::size_t index) const {
    return m_slots[index % m_slots.size()];
  }

  Work m_work;
  Limits m_limits;
  std::size_t m_count;
  std::size_t m_batch;        // items done ahead that are worth waking the consumer for
  std::vector<Slot> m_slots;  // a ring: one per item claimed and not yet taken
  std::mutex m_mutex;
  std::condition_variable m_consumerWake;
  std::condition_variable m_claimWake;
  std::condition_variable m_postWake;
  std::size_t m_nextToClaim = 0;
  std::size_t m_awaited = 0;    // the item the consumer waits for or takes
  std::size_t m_heldBytes = 0;  // messages held for items other than m_awaited
  std::size_t m_doneAhead = 0;  // items done and not yet taken
  unsigned m_claimWaiters = 0;
  unsigned m_postWaiters = 0;
  bool m_consumerWaiting = false;
  bool m_abandoned = false;
  unsigned m_workersRefused = 0;
  std::string m_refusal;
  std::vector<std::thread> m_threads;
};

}  // namespace loomwick::engine
