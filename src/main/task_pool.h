// A pool for blocking command work (conversions, the file dialog, replay
// hand-offs).
//
// Each task may block for a long time (a conversion waits for its child
// process), so the pool never makes a task wait for another one: it starts a
// new worker whenever no idle worker is free, and idle workers leave after a
// short rest. wait_idle() lets headless tools wait for running tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace korvane {

class TaskPool {
 public:
  // How long an idle worker waits for more work before it ends.
  static constexpr std::chrono::seconds kIdleWorkerLifetime{10};

  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for every task and worker to finish.
  ~TaskPool();

  // Runs `task` on a worker thread. The task must not throw; command tasks
  // catch everything at their own boundary.
  void submit(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable state_changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace korvane
