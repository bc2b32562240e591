/*
 * Checks that a batch loses, repeats and reorders nothing while it keeps at most one delivery
 * armed. The tests play both sides: they push events and read the returned flag, then call take
 * until it reports nothing more, as the armed delivery would. They cover mixed event names, a
 * burst far over the byte bound, events that each exceed the bound, and several writers against
 * one reader.
 */
#include "desktop/core/event_batch.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

// Takes everything as the armed delivery would: until nothing is left.
std::vector<QueuedEvent> drain(EventBatch& batch, int* deliveries = nullptr) {
  std::vector<QueuedEvent> all;
  for (bool more = true; more;) {
    EventBatch::Taken taken = batch.take();
    // A take from an empty queue returns no events and does not count as a delivery.
    if (deliveries != nullptr && !taken.events.empty())
      ++*deliveries;
    for (QueuedEvent& e : taken.events)
      all.push_back(std::move(e));
    more = taken.more;
  }
  return all;
}

// The number makes each payload distinct, so a lost, repeated or moved event shows up in a plain
// comparison.
std::string line(int i) {
  return R"({"stream":"stdout","data":"line )" + std::to_string(i) + "\"}";
}

TEST(EventBatchTest, OnlyTheFirstEventArmsADeliveryAndItTakesEveryEventInOrder) {
  EventBatch batch;
  EXPECT_TRUE(batch.push("ue-build-output", line(0)));
  EXPECT_FALSE(batch.push("publish-build-progress", R"({"phase":"hashing"})"));
  EXPECT_FALSE(batch.push("ue-build-output", line(1)));
  EXPECT_FALSE(batch.push("fs-changed", "null"));
  EXPECT_FALSE(batch.push("ue-build-output", R"({"stream":"exit","data":"0"})"));

  EventBatch::Taken taken = batch.take();
  EXPECT_FALSE(taken.more);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const QueuedEvent& e : taken.events)
    seen.emplace_back(e.name, e.payload_json);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"ue-build-output", line(0)},
                      {"publish-build-progress", R"({"phase":"hashing"})"},
                      {"ue-build-output", line(1)},
                      {"fs-changed", "null"},
                      {"ue-build-output", R"({"stream":"exit","data":"0"})"},
                  }));
  // That delivery is over: the next event arms another.
  EXPECT_TRUE(batch.push("fs-changed", "null"));
}

TEST(EventBatchTest, ABurstLargerThanOneDeliveryGoesInSeveralWithNothingLostOrMoved) {
  const std::size_t most = 4096;
  EventBatch batch(most);
  const int count = 10'000;
  int armed = 0;
  // Adding up the returned flags counts how often a delivery was asked for; the whole burst may
  // ask only once.
  for (int i = 0; i < count; ++i)
    armed += batch.push(i % 7 == 0 ? "publish-build-progress" : "ue-build-output", line(i));
  EXPECT_EQ(armed, 1);

  int deliveries = 0;
  std::vector<QueuedEvent> all;
  for (bool more = true; more;) {
    EventBatch::Taken taken = batch.take();
    std::size_t bytes = 0;
    for (const QueuedEvent& e : taken.events)
      bytes += e.name.size() + e.payload_json.size();
    // Names count towards the bound as well as payloads. Each event here is about 54 bytes, so
    // some 75 fit in 4096 and 10,000 events need over 130 deliveries.
    EXPECT_LE(bytes, most);
    ++deliveries;
    // While events are left the delivery stays armed: a new event does not
    // arm a second one.
    if (taken.more) {
      EXPECT_FALSE(batch.push("ue-build-output", line(count + deliveries)));
    }
    for (QueuedEvent& e : taken.events)
      all.push_back(std::move(e));
    more = taken.more;
  }
  EXPECT_GT(deliveries, 100);
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i)
    expected.push_back(line(i));
  // Each delivery but the last pushed one extra event, numbered from count + 1 because the counter
  // rises before the push. They joined the back of the queue, so they follow the whole burst.
  for (int d = 1; d < deliveries; ++d)
    expected.push_back(line(count + d));
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].payload_json, expected[i]) << i;
    if (i < static_cast<std::size_t>(count)) {
      ASSERT_EQ(all[i].name, i % 7 == 0 ? "publish-build-progress" : "ue-build-output") << i;
    }
  }
}

TEST(EventBatchTest, AnEventLargerThanTheBoundStillGoesAlone) {
  // Even the short lines exceed 16 bytes with their names, so each of the three events travels
  // alone and the large one blocks nothing behind it.
  EventBatch batch(16);
  batch.push("ue-build-output", line(1));
  batch.push("ue-build-output", std::string(100, 'x'));
  batch.push("ue-build-output", line(2));
  int deliveries = 0;
  std::vector<QueuedEvent> all = drain(batch, &deliveries);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(deliveries, 3);
  EXPECT_EQ(all[1].payload_json, std::string(100, 'x'));
  EXPECT_EQ(all[2].payload_json, line(2));
}

TEST(EventBatchTest, EventsFromSeveralThreadsEachArriveOnceInTheirThreadsOrder) {
  EventBatch batch(1024);
  const int threads = 4, each = 5'000;
  std::vector<std::vector<int>> seen(threads);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (;;) {
      // The flag must be read before draining. Once it is seen true, all writers have ended and
      // this drain gets whatever is left; read afterwards, it could hide events pushed between the
      // drain and the check.
      bool finished = done.load();
      for (const QueuedEvent& e : drain(batch)) {
        // The thread number is the last character of the name, so this works for at most ten
        // writers.
        int thread = e.name.back() - '0';
        seen[thread].push_back(std::stoi(e.payload_json));
      }
      if (finished)
        return;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&batch, t] {
      for (int i = 0; i < each; ++i)
        batch.push("writer-" + std::to_string(t), std::to_string(i));
    });
  }
  for (std::thread& w : writers)
    w.join();
  // Set only after every writer has been joined, which is what makes the reader's last drain
  // complete. The join after it lets this thread read the results without a lock.
  done = true;
  reader.join();
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(each)) << t;
    for (int i = 0; i < each; ++i)
      ASSERT_EQ(seen[t][i], i) << t;
  }
}

}  // namespace
}  // namespace quarvane::desktop
