#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hivetrim/worker_pool.h"

namespace {

TEST(WorkerPool, RunsEveryTaskOnAtMostItsThreads) {
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  std::atomic<int> peakRunning{0};
  {
    hivetrim::WorkerPool pool(3, 4);
    for (int i = 0; i < 200; ++i) {
      pool.submit([&] {
        const int now = ++running;
        int peak = peakRunning.load();
        while (now > peak && !peakRunning.compare_exchange_weak(peak, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        ++ran;
      });
    }
    EXPECT_LE(pool.threadsStarted(), 3u);
    EXPECT_LE(pool.peakQueued(), 4u);
  }  // the destructor runs what is queued
  EXPECT_EQ(ran.load(), 200);
  EXPECT_LE(peakRunning.load(), 3);
}

TEST(TaskTally, WaitsForEveryStartedTask) {
  hivetrim::WorkerPool pool(2, 8);
  hivetrim::TaskTally tally;
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    tally.started();
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++finished;
      tally.finished();
    });
  }
  tally.waitForAll();
  EXPECT_EQ(finished.load(), 20);
}

TEST(WorkerPool, DefaultSizeStaysWithinItsLimits) {
  const std::size_t threads = hivetrim::WorkerPool::defaultThreadCount();
  EXPECT_GE(threads, 2u);
  EXPECT_LE(threads, 8u);
}

}  // namespace
