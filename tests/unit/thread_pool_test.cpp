/*
 * Checks the thread pool through counters that its tasks update: its limits, what it does when
 * threads can't be started, and how it treats tasks that throw. In the tests that count runs, the
 * counters are declared outside the block holding the pool, because the pool's destructor finishes
 * the queued tasks and the totals are exact only after it. The tally test instead waits while its
 * pool is still alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hivetrim/thread_pool.h"
#include "test_support.h"

namespace {

TEST(ThreadPool, RunsEveryTaskOnAtMostItsThreads) {
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  std::atomic<int> peakRunning{0};
  {
    hivetrim::ThreadPool pool(3, 4);
    for (int i = 0; i < 200; ++i) {
      pool.submit([&] {
        const int now = ++running;
        int peak = peakRunning.load();
        // A failed exchange reloads peak, so the loop ends once this task's count is stored or
        // another task has recorded one at least as high.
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

TEST(ThreadPool, APoolThatCannotGrowRunsEveryTaskOnWhatItHas) {
  struct Case {
    std::size_t threadsAllowed;
    std::size_t expectedThreads;
    std::size_t expectedRunByCaller;
  } cases[] = {
      {0, 0, 40},  // no thread at all: the caller runs each task itself
      {1, 1, 0},
      {2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threadsAllowed << " threads allowed");
    std::atomic<int> refusals{0};
    std::atomic<int> ran{0};
    std::vector<std::thread::id> runners(40);
    {
      hivetrim::ThreadPool pool(8, 4, support::threadStarterRefusingAfter(c.threadsAllowed, &refusals));
      // Each task writes just its own element, so the vector needs no lock; it outlives the pool
      // and is read after the block.
      for (std::thread::id& runner : runners) {
        pool.submit([&] {
          runner = std::this_thread::get_id();
          // Slow tasks let the queue of 4 fill up. With one thread, submit must then wait for
          // room, since the case expects no task on the caller.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ++ran;
        });
      }
      EXPECT_EQ(pool.threadsStarted(), c.expectedThreads);
      EXPECT_EQ(pool.tasksRunByCaller(), c.expectedRunByCaller);
    }
    EXPECT_EQ(ran.load(), 40);
    EXPECT_GT(refusals.load(), 0);
    const std::size_t onCaller =
        static_cast<std::size_t>(std::count(runners.begin(), runners.end(), std::this_thread::get_id()));
    EXPECT_EQ(onCaller, c.expectedRunByCaller);
  }
}

// A task that throws must end alone: neither its thread nor the caller of
// submit sees the exception, and every task after it still runs.
TEST(ThreadPool, ATaskThatThrowsEndsAloneAndThePoolGoesOn) {
  // One thread allowed throws on a worker, none throws inside submit on the caller.
  for (const std::size_t threadsAllowed : {1, 0}) {
    SCOPED_TRACE(testing::Message() << threadsAllowed << " threads allowed");
    std::atomic<int> ran{0};
    {
      hivetrim::ThreadPool pool(1, 2, support::threadStarterRefusingAfter(threadsAllowed));
      for (int i = 0; i < 30; ++i) {
        switch (i % 3) {
          case 0:
            EXPECT_NO_THROW(pool.submit([] { throw std::runtime_error("task failed"); }));
            break;
          case 1:
            // An int is no std::exception, so a handler for that type alone would miss it.
            EXPECT_NO_THROW(pool.submit([] { throw 42; }));
            break;
          default:
            EXPECT_NO_THROW(pool.submit([&] { ++ran; }));
        }
      }
      EXPECT_EQ(pool.threadsStarted(), threadsAllowed);
    }  // the destructor runs what is queued and joins the thread
    // Of 30 tasks, those with i % 3 == 2 count: 10.
    EXPECT_EQ(ran.load(), 10);
  }
}

TEST(TaskTally, WaitsForEveryStartedTask) {
  hivetrim::ThreadPool pool(2, 8);
  hivetrim::TaskTally tally;
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    // Counted before submit, or a quick task could finish before it was known as started.
    tally.started();
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Raised before the tally hears of it, so the wait can't end with this task uncounted.
      ++finished;
      tally.finished();
    });
  }
  tally.waitForAll();
  EXPECT_EQ(finished.load(), 20);
}

TEST(ThreadPool, DefaultSizeStaysWithinItsLimits) {
  const std::size_t threads = hivetrim::ThreadPool::defaultThreadCount();
  EXPECT_GE(threads, 2u);
  EXPECT_LE(threads, 8u);
}

}  // namespace
