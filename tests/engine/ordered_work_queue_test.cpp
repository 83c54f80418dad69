#include "loomwick/engine/ordered_work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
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

}  // namespace
}  // namespace loomwick::engine
