#include "loomwick/engine/detail/ordered_work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loomwick::engine {
namespace {

RunMessage numbered(std::size_t item, std::size_t k) {
  RunMessage message;
  message.kind = MessageKind::ErrorCondition;
  message.text = "Error condition";
  message.file = std::to_string(item);
  message.line = static_cast<std::int64_t>(k);
  return message;
}

// A queue that deadlocks never returns: rather than leave the suite hanging, the guard ends the
// process with the case's name after a minute, far beyond what any case takes.
class HangGuard {
 public:
  explicit HangGuard(std::string label)
      : m_thread([this, label = std::move(label)] {
          std::unique_lock lock(m_mutex);
          if (!m_released.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; })) {
            std::fprintf(stderr, "the queue hung in case %s\n", label.c_str());
            std::abort();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_released.notify_one();
    m_thread.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_done = false;
  std::thread m_thread;
};

struct QueueCase {
  const char* label;
  OrderedWorkQueue::Limits limits;
  std::size_t items;
  // Messages posted by item i: i * step % spread, so that some items say nothing and some much.
  std::size_t step;
  std::size_t spread;
};

void PrintTo(const QueueCase& row, std::ostream* out) { *out << row.label; }

const QueueCase kQueueCases[] = {
    {"one_worker", {1, 1, 4096}, 50, 7, 300},
    {"workers_equal_ahead", {4, 4, 4096}, 200, 13, 500},
    {"far_ahead_small_budget", {3, 64, 2048}, 300, 31, 2000},
    {"budget_smaller_than_a_message", {5, 20, 1}, 100, 17, 400},
    {"large_items", {2, 8, 16384}, 12, 7919, 30000},
};

class OrderedWork : public ::testing::TestWithParam<QueueCase> {};

// Messages come out in item order and in posting order within an item, each item's work is seen
// whole once it is awaited, and what is held or claimed ahead stays within the limits.
TEST_P(OrderedWork, DeliversInOrderWithinItsLimits) {
  const QueueCase& row = GetParam();
  auto count = [&row](std::size_t item) { return item * row.step % row.spread; };
  std::vector<std::size_t> results(row.items, 0);
  std::atomic<std::size_t> awaited{0};
  std::atomic<std::size_t> posted{0};
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> maxHeld{0};
  std::atomic<std::size_t> maxAhead{0};
  auto raise = [](std::atomic<std::size_t>& max, std::size_t value) {
    for (std::size_t seen = max.load(); value > seen && !max.compare_exchange_weak(seen, value);) {
    }
  };
  const auto work = [&](unsigned, std::size_t item, const OrderedWorkQueue::Post& post) {
    raise(maxAhead, item - std::min(item, awaited.load()));
    for (std::size_t k = 0; k < count(item); ++k) {
      // Another worker's messages may be posted and delivered between the two reads.
      const std::size_t postedNow = ++posted, deliveredNow = delivered.load();
      raise(maxHeld, postedNow - std::min(postedNow, deliveredNow));
      ASSERT_TRUE(post(numbered(item, k)));
    }
    results[item] = item + 1;
  };
  std::vector<std::pair<std::string, std::int64_t>> log;
  {
    const HangGuard guard(row.label);
    OrderedWorkQueue queue(row.items, row.limits, work);
    for (std::size_t i = 0; i < row.items; ++i) {
      awaited = i;
      queue.await(i, [&](RunMessage message) {
        ++delivered;
        log.emplace_back(message.file, message.line);
      });
      EXPECT_EQ(results[i], i + 1);
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> expected;
  for (std::size_t i = 0; i < row.items; ++i) {
    for (std::size_t k = 0; k < count(i); ++k) {
      expected.emplace_back(std::to_string(i), static_cast<std::int64_t>(k));
    }
  }
  EXPECT_EQ(log, expected);
  EXPECT_LT(maxAhead.load(), std::max<std::size_t>(row.limits.ahead, row.limits.workers));
  // Twice the held budget (what later items hold, and what the awaited item brought along when
  // it became the awaited one), twice the awaited item's share (one batch being delivered while
  // the next fills), one message per item ahead, and one in flight per worker.
  const std::size_t perMessage = sizeof(RunMessage) + std::string_view("Error condition0").size();
  const std::size_t bound = (2 * row.limits.heldBytes + 2 * (std::size_t{1} << 18)) / perMessage +
                            row.limits.ahead + row.limits.workers;
  EXPECT_LE(maxHeld.load(), bound);
}

INSTANTIATE_TEST_SUITE_P(Queue, OrderedWork, ::testing::ValuesIn(kQueueCases),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(OrderedWorkFailures, AwaitRethrowsWhatTheItemsWorkThrew) {
  const auto work = [](unsigned, std::size_t item, const OrderedWorkQueue::Post&) {
    if (item == 3) throw std::runtime_error("item three");
  };
  OrderedWorkQueue queue(6, {2, 4, 1024}, work);
  const auto ignore = [](RunMessage) {};
  for (std::size_t i = 0; i < 3; ++i) queue.await(i, ignore);
  EXPECT_THROW(queue.await(3, ignore), std::runtime_error);
  EXPECT_NO_THROW(queue.await(4, ignore));
}

// Items ahead share a few places: a failure must stay with its item, not with the items that take
// its place later.
TEST(OrderedWorkFailures, AFailureStaysWithItsItem) {
  std::vector<std::size_t> done(40, 0);
  const auto work = [&done](unsigned, std::size_t item, const OrderedWorkQueue::Post& post) {
    if (item % 10 == 3) throw std::runtime_error("item " + std::to_string(item));
    ASSERT_TRUE(post(numbered(item, 0)));
    done[item] = item + 1;
  };
  OrderedWorkQueue queue(done.size(), {3, 4, 1024}, work);
  std::vector<std::string> delivered;
  for (std::size_t i = 0; i < done.size(); ++i) {
    const auto note = [&delivered](RunMessage message) { delivered.push_back(message.file); };
    if (i % 10 == 3) {
      EXPECT_THROW(queue.await(i, note), std::runtime_error) << i;
    } else {
      EXPECT_NO_THROW(queue.await(i, note)) << i;
      EXPECT_EQ(done[i], i + 1);
      ASSERT_FALSE(delivered.empty());
      EXPECT_EQ(delivered.back(), std::to_string(i));
    }
  }
  EXPECT_EQ(delivered.size(), 36u);
}

// Abandoned with workers waiting for budget: their posts fail and the queue ends without a hang.
TEST(OrderedWorkFailures, AbandonedQueueReleasesWaitingWorkers) {
  std::atomic<int> refused{0};
  const auto work = [&refused](unsigned, std::size_t item, const OrderedWorkQueue::Post& post) {
    for (std::size_t k = 0; k < 100000; ++k) {
      if (!post(numbered(item, k))) {
        ++refused;
        return;
      }
    }
  };
  {
    OrderedWorkQueue queue(8, {4, 8, 1}, work);
    std::size_t seen = 0;
    queue.await(0, [&seen](RunMessage) { ++seen; });
    EXPECT_EQ(seen, 100000u);
  }
  EXPECT_GE(refused.load(), 1);
}

// How an item may be held back while the consumer waits for it or for a batch: it then waits (a
// few seconds at most, so that a fault shows as a failed check where it can) for what the row
// names.
struct WakeCase {
  const char* label;
  OrderedWorkQueue::Limits limits;
  std::size_t items;
  std::size_t posts;                             // messages each item posts
  std::function<bool(std::size_t item)> throws;  // items whose work throws after posting
  enum class Hold {
    None,
    UntilLaterItemsDone,
    UntilOthersWaitToPost,
    UntilOwnMessageDelivered,
    UntilItemBeforeTaken
  } hold;
  // Which items are held back. Held until later items are done, they wait for up to half the
  // window, so they must lie further apart than that.
  std::function<bool(std::size_t item)> held;
};

void PrintTo(const WakeCase& row, std::ostream* out) { *out << row.label; }

bool never(std::size_t) { return false; }
std::function<bool(std::size_t)> every(std::size_t n) {
  return [n](std::size_t item) { return item % n == 0; };
}

const WakeCase kWakeCases[] = {
    // Items done out of order: the awaited one finishes after many behind it.
    {"later_items_done_first",
     {2, 64, 4096},
     300,
     0,
     never,
     WakeCase::Hold::UntilLaterItemsDone,
     every(40)},
    {"later_items_done_first_narrow_window",
     {3, 4, 4096},
     100,
     1,
     never,
     WakeCase::Hold::UntilLaterItemsDone,
     every(7)},
    // The consumer waits for a batch while the other workers wait for room for their messages:
    // only it can make room, so it must be woken once its item is done.
    {"workers_blocked_on_budget",
     {3, 32, 1},
     60,
     40,
     never,
     WakeCase::Hold::UntilOthersWaitToPost,
     every(10)},
    {"workers_blocked_on_budget_wide_window",
     {2, 128, 256},
     200,
     20,
     never,
     WakeCase::Hold::UntilOthersWaitToPost,
     every(50)},
    // The awaited item's messages reach the consumer before the item is done.
    {"awaited_item_streams",
     {2, 64, 4096},
     50,
     3,
     never,
     WakeCase::Hold::UntilOwnMessageDelivered,
     every(9)},
    {"awaited_item_streams_with_window_full",
     {4, 4, 1},
     30,
     2,
     never,
     WakeCase::Hold::UntilOwnMessageDelivered,
     every(1)},
    // Failures among held and batched items stay with their items.
    {"work_that_throws",
     {2, 32, 1 << 16},
     120,
     2,
     [](std::size_t i) { return i % 7 == 3; },
     WakeCase::Hold::UntilLaterItemsDone,
     every(20)},
    {"every_item_throws",
     {3, 8, 64},
     40,
     0,
     [](std::size_t) { return true; },
     WakeCase::Hold::None,
     every(1)},
    // Every worker holds an item until the consumer has taken the one before: the consumer must
    // not wait for a batch that cannot come, however many items are left to claim.
    {"workers_wait_for_the_consumer",
     {2, 64, 4096},
     5,
     1,
     never,
     WakeCase::Hold::UntilItemBeforeTaken,
     [](std::size_t item) { return item > 0; }},
    // Fewer items than a batch, and the last items done while the awaited one still runs.
    {"fewer_items_than_a_batch", {2, 64, 4096}, 3, 1, never, WakeCase::Hold::None, every(1)},
    {"tail_done_before_the_awaited_item",
     {2, 64, 4096},
     20,
     0,
     never,
     WakeCase::Hold::UntilLaterItemsDone,
     every(17)},
};

class OrderedWorkWaking : public ::testing::TestWithParam<WakeCase> {};

// Whatever holds the consumer's item back, the run neither hangs nor loses, reorders or misplaces
// a message, a result or a failure.
TEST_P(OrderedWorkWaking, EveryItemReachesTheConsumerInOrder) {
  const WakeCase& row = GetParam();
  std::vector<std::atomic<bool>> done(row.items);
  std::atomic<std::size_t> doneCount{0};  // items whose work ended, thrown or not
  std::atomic<std::size_t> waitingToPost{0};
  std::atomic<std::size_t> deliveredOf{SIZE_MAX};  // the item whose message came out last
  std::atomic<std::size_t> timedOut{0};
  std::atomic<std::size_t> streamedEarly{0};
  std::atomic<std::size_t> taken{0};  // items the consumer has taken
  const auto held = [&row](std::size_t item) {
    return row.hold != WakeCase::Hold::None && row.held(item);
  };
  const auto holdUntil = [&timedOut](const std::function<bool()>& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!until()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++timedOut;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  };
  const auto work = [&](unsigned, std::size_t item, const OrderedWorkQueue::Post& post) {
    for (std::size_t k = 0; k < row.posts; ++k) {
      if (held(item) || k == 0) {
        ASSERT_TRUE(post(numbered(item, k)));
      } else {
        ++waitingToPost;
        const bool posted = post(numbered(item, k));
        --waitingToPost;
        ASSERT_TRUE(posted);
      }
    }
    if (held(item)) {
      switch (row.hold) {
        case WakeCase::Hold::UntilLaterItemsDone: {
          // As many items after it as the window lets the other workers do.
          const std::size_t later = std::min(row.items - 1 - item, row.limits.ahead - 1) / 2;
          holdUntil([&, later] { return doneCount.load() >= item + later; });
          break;
        }
        case WakeCase::Hold::UntilOthersWaitToPost:
          if (holdUntil([&] { return waitingToPost.load() > 0; })) {
            // The waiting poster is on its way into its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          break;
        case WakeCase::Hold::UntilOwnMessageDelivered:
          if (holdUntil([&] { return deliveredOf.load() == item; })) ++streamedEarly;
          break;
        case WakeCase::Hold::UntilItemBeforeTaken:
          holdUntil([&] { return taken.load() >= item; });
          break;
        case WakeCase::Hold::None:
          break;
      }
    }
    ++doneCount;
    if (row.throws(item)) throw std::runtime_error("item " + std::to_string(item));
    done[item] = true;
  };
  std::vector<std::pair<std::string, std::int64_t>> log;
  std::vector<std::size_t> failed;
  {
    const HangGuard guard(row.label);
    OrderedWorkQueue queue(row.items, row.limits, work);
    for (std::size_t i = 0; i < row.items; ++i) {
      try {
        queue.await(i, [&](RunMessage message) {
          deliveredOf = std::stoul(message.file);
          log.emplace_back(message.file, message.line);
        });
        EXPECT_TRUE(done[i]) << i;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "item " + std::to_string(i));
        failed.push_back(i);
      }
      taken = i + 1;
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> expected;
  std::vector<std::size_t> expectedFailures;
  std::size_t heldItems = 0;
  for (std::size_t i = 0; i < row.items; ++i) {
    for (std::size_t k = 0; k < row.posts; ++k) {
      expected.emplace_back(std::to_string(i), static_cast<std::int64_t>(k));
    }
    if (row.throws(i)) expectedFailures.push_back(i);
    if (held(i)) ++heldItems;
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(failed, expectedFailures);
  if (row.hold == WakeCase::Hold::UntilOwnMessageDelivered) {
    EXPECT_EQ(streamedEarly.load(), heldItems) << "messages of the awaited item waited for its end";
  }
  // Every hold can end while the queue keeps its rules: workers waiting for room and a consumer
  // waiting for a batch go on together, and items behind a held one get their turn.
  EXPECT_EQ(timedOut.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queue, OrderedWorkWaking, ::testing::ValuesIn(kWakeCases),
                         [](const auto& row) { return std::string(row.param.label); });

struct AbandonCase {
  const char* label;
  OrderedWorkQueue::Limits limits;
  std::size_t items;
  std::size_t awaited;  // items taken before the queue is dropped
  std::size_t posts;    // messages each item tries to post
};

void PrintTo(const AbandonCase& row, std::ostream* out) { *out << row.label; }

const AbandonCase kAbandonCases[] = {
    {"nothing_taken_window_full", {2, 4, 4096}, 100, 0, 0},
    {"mid_run_window_full", {3, 8, 4096}, 100, 37, 0},
    {"mid_run_workers_waiting_for_budget", {3, 16, 1}, 100, 20, 1000},
    {"mid_run_mixed", {2, 64, 512}, 500, 100, 30},
    {"all_taken", {2, 8, 4096}, 10, 10, 5},
};

class OrderedWorkAbandoned : public ::testing::TestWithParam<AbandonCase> {};

// Dropped mid-run, the queue lets every waiting worker go, starts nothing beyond its window and
// ends; the items taken had their messages in full.
TEST_P(OrderedWorkAbandoned, EndsWithoutStartingMore) {
  const AbandonCase& row = GetParam();
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> highest{0};
  std::atomic<std::size_t> refused{0};
  const auto work = [&](unsigned, std::size_t item, const OrderedWorkQueue::Post& post) {
    ++started;
    for (std::size_t seen = highest.load();
         item > seen && !highest.compare_exchange_weak(seen, item);) {
    }
    for (std::size_t k = 0; k < row.posts; ++k) {
      if (!post(numbered(item, k))) {
        ++refused;
        return;
      }
    }
  };
  std::size_t delivered = 0;
  {
    const HangGuard guard(row.label);
    OrderedWorkQueue queue(row.items, row.limits, work);
    for (std::size_t i = 0; i < row.awaited; ++i)
      queue.await(i, [&delivered](RunMessage) { ++delivered; });
    // Let the workers run into the window's end or the budget before the queue is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(delivered, row.awaited * row.posts);
  EXPECT_LE(started.load(), std::min(row.items, row.awaited + row.limits.ahead));
  if (started.load() > 0) {
    EXPECT_LT(highest.load(), row.awaited + row.limits.ahead);
  }
  // A worker that waited for room for a message is told the queue is gone.
  if (row.posts > 0 && row.limits.heldBytes == 1 && row.awaited < row.items) {
    EXPECT_GE(refused.load(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Queue, OrderedWorkAbandoned, ::testing::ValuesIn(kAbandonCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace loomwick::engine
