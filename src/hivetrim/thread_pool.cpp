#include "hivetrim/thread_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace hivetrim {

ThreadPool::ThreadPool(std::size_t maxThreads, std::size_t queueCapacity, ThreadStarter startThread)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)),
      queueCapacity_(std::max<std::size_t>(queueCapacity, 1)),
      startThread_(std::move(startThread)) {
  // Adding a started thread must not allocate: a joinable std::thread that
  // is dropped ends the process.
  threads_.reserve(maxThreads_);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t ThreadPool::defaultThreadCount() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware, 2, 8);
}

// An exception that left a task would end its thread, and the process with
// it (std::terminate): the pool's threads outlive every task.
void ThreadPool::runDroppingExceptions(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
  }
}

std::thread ThreadPool::startStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

void ThreadPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (idleThreads_ == 0 && threads_.size() < maxThreads_) tryToGrow();
  if (threads_.empty()) {
    ++tasksRunByCaller_;
    lock.unlock();
    runDroppingExceptions(task);
    return;
  }
  spaceAvailable_.wait(lock, [&] { return queue_.size() < queueCapacity_; });
  queue_.push_back(std::move(task));
  peakQueued_ = std::max(peakQueued_, queue_.size());
  lock.unlock();
  workAvailable_.notify_one();
}

void ThreadPool::tryToGrow() {
  try {
    threads_.push_back(startThread_([this] { run(); }));
  } catch (const std::system_error&) {
    // The system has no thread for us now (a process or thread limit, no
    // memory): the threads that exist do the work, and a later task tries
    // again.
  } catch (const std::bad_alloc&) {
  }
}

std::size_t ThreadPool::threadsStarted() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t ThreadPool::peakQueued() const {
  std::lock_guard lock(mutex_);
  return peakQueued_;
}

std::size_t ThreadPool::tasksRunByCaller() const {
  std::lock_guard lock(mutex_);
  return tasksRunByCaller_;
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    workAvailable_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idleThreads_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    spaceAvailable_.notify_one();
    runDroppingExceptions(task);
    lock.lock();
  }
}

void TaskTally::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void TaskTally::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) allFinished_.notify_all();
}

void TaskTally::waitForAll() {
  std::unique_lock lock(mutex_);
  allFinished_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace hivetrim
