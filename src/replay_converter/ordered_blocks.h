// An ordered pipeline over a fixed ring of blocks: one thread fills them in
// order, a set of workers processes them in any order, and the calling thread
// applies them strictly in fill order.
//
// Ownership is simple: a block belongs to exactly one stage at a time, and a
// block moves between stages only under the pipeline's one mutex, which is
// also what makes the stages' writes visible to the next one. The ring's size
// bounds the memory in flight, whatever the input's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "replay_converter/result.h"

namespace korvane {

// Runs the pipeline over `blocks` (the ring, at least one block):
//   fill(Block&) -> bool        on one reading thread, in order; true for
//                               the last block;
//   work(Block&, std::size_t)   on `workers` threads (at least one), with
//                               the worker's index 0..workers-1;
//   apply(Block&) -> Status     on the calling thread, in fill order; an
//                               error ends the pipeline and is returned.
// Gives none, having applied nothing, when the threads could not be started;
// the caller then does the work another way.
template <class Block, class Fill, class Work, class Apply>
std::optional<Status> run_ordered_blocks(std::vector<Block>& blocks, std::size_t workers, Fill&& fill,
                                         Work&& work, Apply&& apply) {
  enum class Stage { free, filled, done };
  constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
  const std::size_t ring = blocks.size();

  std::mutex mutex;
  std::condition_variable freed;   // the reader waits for a free block
  std::condition_variable filled;  // workers wait for a filled block
  std::condition_variable done;    // the applier waits for the next block in order
  std::vector<Stage> stages(ring, Stage::free);
  std::uint64_t next_filled = 0;   // blocks filled so far
  std::uint64_t next_claimed = 0;  // blocks claimed by workers so far
  std::uint64_t end = kNoEnd;      // the number of blocks, once the last one is filled
  bool stop = false;

  auto reader = [&] {
    for (std::uint64_t index = 0;; ++index) {
      Block& block = blocks[index % ring];
      {
        std::unique_lock lock(mutex);
        freed.wait(lock, [&] { return stop || stages[index % ring] == Stage::free; });
        if (stop) return;
      }
      const bool last = fill(block);
      {
        std::lock_guard lock(mutex);
        stages[index % ring] = Stage::filled;
        next_filled = index + 1;
        if (last) end = next_filled;
      }
      if (last) {
        filled.notify_all();
        return;
      }
      filled.notify_one();
    }
  };

  auto worker = [&](std::size_t worker_index) {
    while (true) {
      std::uint64_t index;
      {
        std::unique_lock lock(mutex);
        filled.wait(lock, [&] { return stop || next_claimed < next_filled || next_claimed == end; });
        if (stop || next_claimed == end) return;
        index = next_claimed++;
      }
      work(blocks[index % ring], worker_index);
      {
        std::lock_guard lock(mutex);
        stages[index % ring] = Stage::done;
      }
      done.notify_one();
    }
  };

  auto stop_all = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    freed.notify_all();
    filled.notify_all();
  };

  std::vector<std::thread> threads;
  auto finish = [&] {
    stop_all();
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
  try {
    for (std::uint64_t index = 0;; ++index) {
      {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return index == end || stages[index % ring] == Stage::done; });
        if (index == end) break;
      }
      Status applied = apply(blocks[index % ring]);
      {
        std::lock_guard lock(mutex);
        stages[index % ring] = Stage::free;
      }
      freed.notify_one();
      if (!applied.ok()) {
        result = std::move(applied);
        break;
      }
    }
  } catch (...) {
    // No thread may outlive the blocks it works on.
    finish();
    throw;
  }
  finish();
  return result;
}

}  // namespace korvane
