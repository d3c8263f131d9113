// A fixed-size pool of threads with a bounded queue, and a counter of
// started and finished tasks that can be waited on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hivetrim {

// Runs tasks concurrently with the caller.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void submit(std::function<void()> task) = 0;
};

class ThreadPool final : public TaskRunner {
 public:
  // Starts a thread running `body`; throws std::system_error (or
  // std::bad_alloc) when the system refuses one.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // Threads are started as work arrives, up to `maxThreads`. `submit` blocks
  // while `queueCapacity` tasks are waiting for a thread.
  ThreadPool(std::size_t maxThreads, std::size_t queueCapacity, ThreadStarter startThread = startStdThread);
  ~ThreadPool() override;  // runs what is queued, then joins every thread

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A thread that cannot be started leaves the task to the threads that
  // exist; with none at all, the caller runs it before submit returns.
  //
  // A task that throws ends where it threw, and the pool drops the
  // exception, whichever thread ran the task (the caller's included): the
  // thread goes on with the next task, and nothing reaches the caller of
  // submit. A task that must report a failure catches it itself.
  void submit(std::function<void()> task) override;

  // A size for this machine: one thread per hardware thread, within limits
  // that keep a slow registry from being swamped.
  static std::size_t defaultThreadCount();
  static constexpr std::size_t kDefaultQueueCapacity = 64;

  std::size_t maxThreads() const { return maxThreads_; }
  std::size_t threadsStarted() const;
  std::size_t peakQueued() const;
  std::size_t tasksRunByCaller() const;

  static std::thread startStdThread(std::function<void()> body);

 private:
  void run();
  void tryToGrow();  // under mutex_
  static void runDroppingExceptions(const std::function<void()>& task) noexcept;

  const std::size_t maxThreads_;
  const std::size_t queueCapacity_;
  const ThreadStarter startThread_;
  mutable std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable spaceAvailable_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idleThreads_ = 0;
  std::size_t peakQueued_ = 0;
  std::size_t tasksRunByCaller_ = 0;
  bool stopping_ = false;
};

// Counts tasks that were started and finished, so their starter can wait for
// all of them.
class TaskTally {
 public:
  void started();
  void finished();
  void waitForAll();

 private:
  std::mutex mutex_;
  std::condition_variable allFinished_;
  std::size_t running_ = 0;
};

}  // namespace hivetrim
