// A mutex whose locking contract clang checks at compile time.
//
// A member written `KORVANE_GUARDED_BY(mutex_)` may be read or written only
// while `mutex_` is held, and a function marked `KORVANE_REQUIRES(mutex_)`
// may be called only while it is held. Clang's thread-safety analysis
// (-Wthread-safety, an error in clang builds: see the top CMakeLists.txt)
// proves this for every use; other compilers see plain members and
// functions. A condition is waited for in a loop over a function that
// requires the mutex, so that the analysis sees the lock around the test:
//
//   MutexLock lock(mutex_);
//   while (!ready()) mutex_.wait(changed_);
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVANE_THREAD_ANNOTATION(x)
#endif

#define KORVANE_CAPABILITY(name) KORVANE_THREAD_ANNOTATION(capability(name))
#define KORVANE_SCOPED_CAPABILITY KORVANE_THREAD_ANNOTATION(scoped_lockable)
#define KORVANE_GUARDED_BY(mutex) KORVANE_THREAD_ANNOTATION(guarded_by(mutex))
#define KORVANE_REQUIRES(...) KORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KORVANE_ACQUIRE(...) KORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KORVANE_RELEASE(...) KORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace korvane {

class KORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KORVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() KORVANE_RELEASE() { mutex_.unlock(); }

  // With this mutex held: releases it until `condition` is notified (or
  // wakes spuriously), and holds it again before returning.
  void wait(std::condition_variable& condition) KORVANE_REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    condition.wait(lock);
    // Still held: it stays with the caller.
    lock.release();
  }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from its construction to the end of its scope.
class KORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KORVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() KORVANE_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace korvane
