/*
 * Detached workers take tasks in submission order from one queue; a single mutex guards the queue,
 * counters and stop flag. Since no thread is ever joined, the destructor relies on the worker
 * count reaching zero.
 */
#include "main/task_pool.h"

#include <thread>

namespace korvane {

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  state_changed_.wait(lock, [this] { return workers_ == 0; });
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task needs an idle worker of its own; otherwise start one.
  if (idle_ >= queue_.size()) {
    // A notified worker stays in idle_ until it wakes, so with one idle worker a quick second
    // submit sees 1 < 2 and starts a thread.
    work_ready_.notify_one();
    return;
  }
  // Counted before the thread runs, so the destructor cannot miss it.
  ++workers_;
  std::thread([this] { worker_loop(); }).detach();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;  // release captured state outside the lock
      lock.lock();
      --running_;
      state_changed_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_ready_.wait_for(lock, kIdleWorkerLifetime, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  --workers_;
  state_changed_.notify_all();
}

}  // namespace korvane
