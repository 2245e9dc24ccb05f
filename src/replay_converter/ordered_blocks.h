// An ordered pipeline over a fixed set of blocks: one thread fills them in
// order, a set of workers processes them in any order, and the calling thread
// applies them strictly in fill order.
//
// Ownership is simple: a block belongs to exactly one stage at a time, and a
// block moves between stages only under the pipeline's one mutex, which is
// also what makes the stages' writes visible to the next one.
//
// Memory in flight is bounded twice: by the number of blocks, and by the
// bytes they hold. A block's bytes count from the start of its fill until it
// is applied: at the start, what it holds then; during the fill, every growth
// that the fill announces with `make_room` before it takes it; after the fill
// and again after its work, what it holds then. A fill starts, and a growth
// is taken, only when the bytes counted with it stay within `max_bytes`, or
// when no block before it is left in flight, so that a single block larger
// than `max_bytes` still passes, alone. So, as long as a fill announces every
// growth of its block and a work never makes its block larger, the bytes
// counted never exceed `max_bytes`, except for one block alone in flight,
// which holds what it needs. (Once the pipeline stops, a fill under way no
// longer waits for room: it runs to its end, see below.) A worker that gives
// back what a block took (see line_blocks.h) lets the reader go on before the
// block is applied. The reader refills the block freed last, so a block that
// grew is the next one filled, not one that waits in the ring.
//
// The members that the stages share are read and written only with the
// pipeline's mutex held; clang checks this at compile time
// (annotated_mutex.h).
//
// A failure thrown by any stage (a fatal fault, std::bad_alloc) ends the
// pipeline and is rethrown on the calling thread once every thread has
// stopped, in file order: a block's failure counts when its turn to be
// applied comes, after the blocks before it and their errors, as a serial
// reading would meet it. Once a failure is known, no fill starts and no
// worker takes a block after the failing one (the blocks before it are still
// worked and applied, as above); blocks after it may already be filled or in their
// work by then, and a fill or work under way runs to its end, but none of
// them is applied. An error that `apply` returns stops the pipeline alike.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "replay_converter/annotated_mutex.h"
#include "replay_converter/fatal.h"
#include "replay_converter/result.h"

namespace korvane {

namespace ordered_blocks_internal {

// One run of the pipeline. The members before `mutex_` are fixed for the run
// (a block's contents belong to the stage that holds it, see above); those
// marked as guarded by it are read and written only while holding it, and
// the condition variables wait on it; `threads_` is the calling thread's own.
template <class Block, class Bytes, class Fill, class Work, class Apply>
class Run {
 public:
  Run(std::vector<Block>& blocks, std::size_t max_bytes, Bytes& bytes, Fill& fill, Work& work, Apply& apply)
      : blocks_(blocks),
        ring_(blocks.size()),
        max_bytes_(max_bytes),
        bytes_(bytes),
        fill_(fill),
        work_(work),
        apply_(apply),
        slot_of_(ring_),
        worked_(ring_, false),
        failures_(ring_),
        held_(ring_, 0) {
    for (std::size_t slot = ring_; slot > 0; --slot) free_slots_.push_back(slot - 1);
  }

  // Starts the reader and `workers` workers, then applies the blocks on the
  // calling thread. No thread outlives the call, however it ends.
  std::optional<Status> run(std::size_t workers) {
    try {
      threads_.reserve(workers + 1);
      threads_.emplace_back([this] { read(); });
      for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      stop_and_join();
      return std::nullopt;
    } catch (...) {
      stop_and_join();
      throw;
    }
    Status result;
    try {
      result = apply_in_order();
    } catch (...) {
      stop_and_join();
      throw;
    }
    stop_and_join();
    return result;
  }

 private:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  // Whether no new fill or work may start.
  bool stopping() const KORVANE_REQUIRES(mutex_) { return stop_ || failed_at_ != kNone; }

  // Whether block `index`, being filled or about to be, may hold `more`
  // bytes beside those counted: they stay within the budget, or no block
  // before it is left in flight.
  bool fits(std::uint64_t index, std::size_t more) const KORVANE_REQUIRES(mutex_) {
    return index == next_applied_ || (held_bytes_ <= max_bytes_ && more <= max_bytes_ - held_bytes_);
  }

  // Whether the fill of block `index` may start: a block is free, and what
  // it holds now fits.
  bool may_fill(std::uint64_t index) const KORVANE_REQUIRES(mutex_) {
    return !free_slots_.empty() && fits(index, bytes_(blocks_[free_slots_.back()]));
  }

  // Whether the workers are done: no block is left for them to claim.
  bool no_more_work() const KORVANE_REQUIRES(mutex_) {
    return stop_ || next_claimed_ == end_ || next_claimed_ >= failed_at_;
  }

  // Whether the applier may go on with block `index`: it is worked, or the
  // blocks have ended before it.
  bool ready_to_apply(std::uint64_t index) const KORVANE_REQUIRES(mutex_) {
    return index == end_ || (index < next_filled_ && worked_[slot_of_[index % ring_]]);
  }

  // Counts `bytes_now` for the block in `slot`.
  void hold(std::size_t slot, std::size_t bytes_now) KORVANE_REQUIRES(mutex_) {
    held_bytes_ = held_bytes_ - held_[slot] + bytes_now;
    held_[slot] = bytes_now;
  }

  // On the reading thread, while it fills block `index` in `slot`: waits
  // until `more` bytes fit (or the pipeline stops), then counts them for the
  // block.
  void wait_for_room(std::uint64_t index, std::size_t slot, std::size_t more) {
    MutexLock lock(mutex_);
    while (!stopping() && !fits(index, more)) mutex_.wait(room_);
    hold(slot, held_[slot] + more);
  }

  // The reading thread.
  void read() {
    for (std::uint64_t index = 0;; ++index) {
      std::size_t slot;
      {
        MutexLock lock(mutex_);
        while (!stopping() && !may_fill(index)) mutex_.wait(room_);
        if (stopping()) return;
        slot = free_slots_.back();
        free_slots_.pop_back();
        hold(slot, bytes_(blocks_[slot]));
      }
      auto make_room = [this, index, slot](std::size_t more) { wait_for_room(index, slot, more); };
      bool last;
      try {
        last = fill_(blocks_[slot], make_room);
      } catch (...) {
        // The blocks before this one are still worked and applied first.
        {
          MutexLock lock(mutex_);
          hold(slot, 0);
          free_slots_.push_back(slot);
          fill_failure_ = std::current_exception();
          end_ = index;
          failed_at_ = std::min(failed_at_, index);
        }
        filled_.notify_all();
        done_.notify_one();
        return;
      }
      const std::size_t block_bytes = bytes_(blocks_[slot]);
      {
        MutexLock lock(mutex_);
        slot_of_[index % ring_] = slot;
        hold(slot, block_bytes);
        next_filled_ = index + 1;
        if (last) end_ = next_filled_;
      }
      if (last) {
        filled_.notify_all();
        done_.notify_one();
        return;
      }
      filled_.notify_one();
    }
  }

  // A worker thread, `worker_index` 0..workers-1.
  void work(std::size_t worker_index) {
    while (true) {
      std::uint64_t index;
      std::size_t slot;
      {
        MutexLock lock(mutex_);
        while (!no_more_work() && next_claimed_ >= next_filled_) mutex_.wait(filled_);
        if (no_more_work()) return;
        index = next_claimed_++;
        slot = slot_of_[index % ring_];
      }
      std::exception_ptr failure;
      try {
        work_(blocks_[slot], worker_index);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::size_t block_bytes = bytes_(blocks_[slot]);
      {
        MutexLock lock(mutex_);
        hold(slot, block_bytes);
        worked_[slot] = true;
        if (failure) {
          failures_[slot] = failure;
          failed_at_ = std::min(failed_at_, index);
        }
      }
      done_.notify_one();
      room_.notify_one();
      if (failure) filled_.notify_all();
    }
  }

  // On the calling thread: applies the blocks in fill order until the last
  // one or the first error; rethrows the first failure in that order.
  Status apply_in_order() {
    for (std::uint64_t index = 0;; ++index) {
      std::size_t slot = 0;
      std::exception_ptr failure;
      bool at_end;
      {
        MutexLock lock(mutex_);
        while (!ready_to_apply(index)) mutex_.wait(done_);
        at_end = index == end_;
        if (at_end) {
          failure = fill_failure_;
        } else {
          slot = slot_of_[index % ring_];
          failure = failures_[slot];
        }
      }
      if (failure) std::rethrow_exception(failure);
      if (at_end) return {};
      Status applied = apply_(blocks_[slot]);
      {
        MutexLock lock(mutex_);
        hold(slot, 0);
        worked_[slot] = false;
        free_slots_.push_back(slot);
        next_applied_ = index + 1;
      }
      room_.notify_one();
      if (!applied.ok()) return applied;
    }
  }

  // On the calling thread: no new fill or work starts, and every thread
  // started is joined (a fill or work under way runs to its end first).
  void stop_and_join() {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    filled_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  std::vector<Block>& blocks_;
  const std::size_t ring_;
  const std::size_t max_bytes_;
  Bytes& bytes_;
  Fill& fill_;
  Work& work_;
  Apply& apply_;

  Mutex mutex_;
  std::condition_variable room_;    // the reader waits for a free block and room in the budget
  std::condition_variable filled_;  // workers wait for a filled block
  std::condition_variable done_;    // the applier waits for the next block in order
  // Blocks in flight have the indexes [next_applied_, next_filled_), never
  // more than `ring_` of them, so block `index` sits in slot_of_[index % ring_].
  std::vector<std::size_t> slot_of_ KORVANE_GUARDED_BY(mutex_);
  std::vector<std::size_t> free_slots_ KORVANE_GUARDED_BY(mutex_);  // the block freed last is at the back
  std::vector<char> worked_ KORVANE_GUARDED_BY(mutex_);
  std::vector<std::exception_ptr> failures_ KORVANE_GUARDED_BY(mutex_);  // of the work on the block
  // The bytes counted for each block from its fill until it is applied, and their sum.
  std::vector<std::size_t> held_ KORVANE_GUARDED_BY(mutex_);
  std::size_t held_bytes_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_filled_ KORVANE_GUARDED_BY(mutex_) = 0;   // blocks filled so far
  std::uint64_t next_claimed_ KORVANE_GUARDED_BY(mutex_) = 0;  // blocks claimed by workers so far
  std::uint64_t next_applied_ KORVANE_GUARDED_BY(mutex_) = 0;  // blocks applied so far
  // The number of blocks, once the last one is filled.
  std::uint64_t end_ KORVANE_GUARDED_BY(mutex_) = kNone;
  std::uint64_t failed_at_ KORVANE_GUARDED_BY(mutex_) = kNone;  // the first block known to have failed
  std::exception_ptr fill_failure_ KORVANE_GUARDED_BY(mutex_);  // the failure of filling block `end_`
  bool stop_ KORVANE_GUARDED_BY(mutex_) = false;

  std::vector<std::thread> threads_;
};

}  // namespace ordered_blocks_internal

// Runs the pipeline over `blocks`:
//   bytes(const Block&) -> std::size_t
//                               the memory a block holds, taken before and
//                               after its fill and after its work (must not
//                               throw; called with the pipeline's mutex held
//                               before the fill); a work must not make it
//                               larger;
//   fill(Block&, make_room) -> bool
//                               on one reading thread, in order; true for
//                               the last block. Before its block grows, the
//                               fill calls make_room(more) (std::size_t more),
//                               the bytes it is about to add, which waits
//                               until they fit (see above);
//   work(Block&, std::size_t)   on `workers` threads, with the worker's index
//                               0..workers-1;
//   apply(Block&) -> Status     on the calling thread, in fill order; an
//                               error ends the pipeline and is returned.
// At least one block and one worker, else a fatal fault. Gives none, having
// applied nothing, when the system refused a thread (std::system_error): the
// caller then does the work another way (the reader may have filled blocks
// meanwhile). Any other failure to start the threads (std::bad_alloc) is
// rethrown, as is a failure thrown by a stage (see above). Every thread
// started is joined before the call returns or throws.
template <class Block, class Bytes, class Fill, class Work, class Apply>
std::optional<Status> run_ordered_blocks(std::vector<Block>& blocks, std::size_t workers, std::size_t max_bytes,
                                         Bytes&& bytes, Fill&& fill, Work&& work, Apply&& apply) {
  // Without a block the reader would wait for one for ever, without a worker
  // the applier for a worked block.
  if (blocks.empty() || workers == 0) fatal_fault("ordered blocks need at least one block and one worker");
  ordered_blocks_internal::Run<Block, std::remove_reference_t<Bytes>, std::remove_reference_t<Fill>,
                               std::remove_reference_t<Work>, std::remove_reference_t<Apply>>
      run(blocks, max_bytes, bytes, fill, work, apply);
  return run.run(workers);
}

}  // namespace korvane
