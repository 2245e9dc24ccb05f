// An ordered pipeline over a fixed set of blocks: one thread fills them in
// order, a set of workers processes them in any order, and the calling thread
// applies them strictly in fill order.
//
// Ownership is simple: a block belongs to exactly one stage at a time, and a
// block moves between stages only under the pipeline's one mutex, which is
// also what makes the stages' writes visible to the next one.
//
// Memory in flight is bounded twice: by the number of blocks, and by the
// bytes they hold. The reader starts a fill only while the blocks in flight
// (filled and not yet applied) hold fewer than `max_bytes`, or when none is
// in flight, so the bytes in flight never exceed `max_bytes` plus the one
// block filled last, however large a single block grows. A block's bytes are
// taken again after its work, so a worker that gives back what a block took
// (see line_blocks.h) lets the reader go on before the block is applied.
// The reader refills the block freed last, so a block that grew is the next
// one filled, not one that waits in the ring.
//
// A failure thrown by any stage (a fatal fault, std::bad_alloc) ends the
// pipeline and is rethrown on the calling thread once every thread has
// stopped, in file order: a block's failure counts when its turn to be
// applied comes, after the blocks before it and their errors, as a serial
// reading would meet it. Nothing after the failing block is filled or worked.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "replay_converter/result.h"

namespace korvane {

// Runs the pipeline over `blocks` (at least one block):
//   bytes(const Block&) -> std::size_t
//                               the memory a block holds, taken after its
//                               fill and after its work (must not throw);
//   fill(Block&) -> bool        on one reading thread, in order; true for
//                               the last block;
//   work(Block&, std::size_t)   on `workers` threads (at least one), with
//                               the worker's index 0..workers-1;
//   apply(Block&) -> Status     on the calling thread, in fill order; an
//                               error ends the pipeline and is returned.
// Gives none, having applied nothing, when the threads could not be started;
// the caller then does the work another way. A failure thrown by a stage is
// rethrown (see above).
template <class Block, class Bytes, class Fill, class Work, class Apply>
std::optional<Status> run_ordered_blocks(std::vector<Block>& blocks, std::size_t workers, std::size_t max_bytes,
                                         Bytes&& bytes, Fill&& fill, Work&& work, Apply&& apply) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const std::size_t ring = blocks.size();

  std::mutex mutex;
  std::condition_variable room;    // the reader waits for a free block and room in the budget
  std::condition_variable filled;  // workers wait for a filled block
  std::condition_variable done;    // the applier waits for the next block in order
  // Blocks in flight have the indexes [next_applied, next_filled), never
  // more than `ring` of them, so block `index` sits in slot_of[index % ring].
  std::vector<std::size_t> slot_of(ring);
  std::vector<std::size_t> free_slots;  // the block freed last is at the back
  for (std::size_t slot = ring; slot > 0; --slot) free_slots.push_back(slot - 1);
  std::vector<char> worked(ring, false);
  std::vector<std::exception_ptr> failures(ring);  // of the work on the block
  std::vector<std::size_t> held(ring, 0);          // bytes of each block in flight
  std::size_t held_bytes = 0;
  std::uint64_t next_filled = 0;   // blocks filled so far
  std::uint64_t next_claimed = 0;  // blocks claimed by workers so far
  std::uint64_t next_applied = 0;  // blocks applied so far
  std::uint64_t end = kNone;       // the number of blocks, once the last one is filled
  std::uint64_t failed_at = kNone;  // the first block known to have failed
  std::exception_ptr fill_failure;  // the failure of filling block `end`
  bool stop = false;

  auto hold = [&](std::size_t slot, std::size_t bytes_now) {
    held_bytes = held_bytes - held[slot] + bytes_now;
    held[slot] = bytes_now;
  };

  auto reader = [&] {
    for (std::uint64_t index = 0;; ++index) {
      std::size_t slot;
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] {
          return stop || failed_at != kNone ||
                 (!free_slots.empty() && (index == next_applied || held_bytes < max_bytes));
        });
        if (stop || failed_at != kNone) return;
        slot = free_slots.back();
        free_slots.pop_back();
      }
      bool last;
      try {
        last = fill(blocks[slot]);
      } catch (...) {
        // The blocks before this one are still worked and applied first.
        {
          std::lock_guard lock(mutex);
          free_slots.push_back(slot);
          fill_failure = std::current_exception();
          end = index;
          failed_at = std::min(failed_at, index);
        }
        filled.notify_all();
        done.notify_one();
        return;
      }
      const std::size_t block_bytes = bytes(blocks[slot]);
      {
        std::lock_guard lock(mutex);
        slot_of[index % ring] = slot;
        hold(slot, block_bytes);
        next_filled = index + 1;
        if (last) end = next_filled;
      }
      if (last) {
        filled.notify_all();
        done.notify_one();
        return;
      }
      filled.notify_one();
    }
  };

  auto worker = [&](std::size_t worker_index) {
    while (true) {
      std::uint64_t index;
      std::size_t slot;
      {
        std::unique_lock lock(mutex);
        auto finished = [&] { return stop || next_claimed == end || next_claimed >= failed_at; };
        filled.wait(lock, [&] { return finished() || next_claimed < next_filled; });
        if (finished()) return;
        index = next_claimed++;
        slot = slot_of[index % ring];
      }
      std::exception_ptr failure;
      try {
        work(blocks[slot], worker_index);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::size_t block_bytes = bytes(blocks[slot]);
      {
        std::lock_guard lock(mutex);
        hold(slot, block_bytes);
        worked[slot] = true;
        if (failure) {
          failures[slot] = failure;
          failed_at = std::min(failed_at, index);
        }
      }
      done.notify_one();
      room.notify_one();
      if (failure) filled.notify_all();
    }
  };

  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
    filled.notify_all();
    for (std::thread& thread : threads) thread.join();
  };
  threads.reserve(workers + 1);
  try {
    threads.emplace_back(reader);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(worker, i);
  } catch (const std::system_error&) {
    finish();
    return std::nullopt;
  }

  Status result;
  for (std::uint64_t index = 0;; ++index) {
    std::size_t slot = 0;
    std::exception_ptr failure;
    bool at_end;
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return index == end || (index < next_filled && worked[slot_of[index % ring]]); });
      at_end = index == end;
      if (at_end) {
        failure = fill_failure;
      } else {
        slot = slot_of[index % ring];
        failure = failures[slot];
      }
    }
    // No thread may outlive the blocks it works on.
    if (failure) {
      finish();
      std::rethrow_exception(failure);
    }
    if (at_end) break;
    Status applied;
    try {
      applied = apply(blocks[slot]);
    } catch (...) {
      finish();
      throw;
    }
    {
      std::lock_guard lock(mutex);
      hold(slot, 0);
      worked[slot] = false;
      free_slots.push_back(slot);
      next_applied = index + 1;
    }
    room.notify_one();
    if (!applied.ok()) {
      result = std::move(applied);
      break;
    }
  }
  finish();
  return result;
}

}  // namespace korvane
