#include "replay_converter/ordered_blocks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "replay_converter/fatal.h"

// This program's allocations and thread starts, so that a test can make
// them fail on the thread that runs the pipeline, and count the threads.
namespace {

// Threads started and not yet returned from their function: a thread that
// has been joined is no longer counted.
std::atomic<int> live_threads{0};
// The allocation of this thread that fails, counted down; 0: none fails.
thread_local std::uint64_t allocations_until_failure = 0;
// The live threads when that allocation failed.
int threads_at_failed_allocation = 0;
// The thread starts (of any thread) that succeed before one is refused; -1: none is.
std::atomic<int> thread_starts_until_refusal{-1};

struct ThreadStart {
  void* (*function)(void*);
  void* argument;
};

void* run_counted(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  std::free(raw);
  void* result = start.function(start.argument);
  live_threads.fetch_sub(1);
  return result;
}

}  // namespace

// Kept out of line: inlined, GCC sees free() take memory from `new` and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (allocations_until_failure != 0 && --allocations_until_failure == 0) {
    threads_at_failed_allocation = live_threads.load();
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real_create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  int left = thread_starts_until_refusal.load();
  while (left >= 0 && !thread_starts_until_refusal.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) return EAGAIN;
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return EAGAIN;
  *start = {function, argument};
  live_threads.fetch_add(1);
  const int error = real_create(thread, attributes, run_counted, start);
  if (error != 0) {
    live_threads.fetch_sub(1);
    std::free(start);
  }
  return error;
}

namespace korvane {
namespace {

constexpr std::uint64_t kNever = UINT64_MAX;

struct NumberBlock {
  std::uint64_t index = 0;    // set by the filler
  std::uint64_t squared = 0;  // set by a worker
  std::size_t bytes = 0;      // set by the filler, given back (0) by a worker when asked
};

enum class Stage { fill, work, apply };

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::fill:
      return "fill";
    case Stage::work:
      return "work";
    case Stage::apply:
      return "apply";
  }
  return "?";
}

// What a stage throws in these tests: it names the stage and the block.
struct StageFault : std::runtime_error {
  StageFault(Stage stage, std::uint64_t index)
      : std::runtime_error(std::string(stage_name(stage)) + " of block " + std::to_string(index)) {}
};

struct Pipeline {
  std::size_t ring = 4;
  std::size_t workers = 2;
  std::uint64_t count = 1;
  std::uint64_t fail_at = kNever;  // apply gives an error status there
  // A stage that throws, and at which block.
  Stage throw_in = Stage::fill;
  std::uint64_t throw_at = kNever;
  // Byte bound: each block's bytes from `bytes_of(index)`, which its fill
  // reaches from what the block still holds by doubling steps, each announced
  // first, as a line block grows for a long line; and whether the worker
  // gives them back.
  std::size_t max_bytes = SIZE_MAX;
  std::size_t (*bytes_of)(std::uint64_t) = [](std::uint64_t) { return std::size_t{0}; };
  bool give_back = false;
  // How long a worker takes over a block, in microseconds.
  unsigned (*work_micros)(std::uint64_t) = [](std::uint64_t index) {
    return static_cast<unsigned>(std::minstd_rand(static_cast<unsigned>(index * 7919 + 1))() % 300);
  };
  // The allocation of the calling thread within the pipeline's call that
  // fails (from 1), and the thread starts that succeed before one is
  // refused; 0 and -1: none.
  std::uint64_t fail_allocation = 0;
  int refuse_thread_start = -1;
};

// Fills blocks 0..count-1; workers square them after a pause, so that they
// finish out of order; the applier records what it sees.
struct PipelineRun {
  std::vector<std::uint64_t> applied;
  std::size_t most_in_flight = 0;
  // The most bytes in flight, the block being filled included, whenever that
  // block took bytes while blocks before it were in flight.
  std::size_t most_bytes_beside_others = 0;
  std::uint64_t filled = 0;
  std::optional<Status> status;
  std::string thrown;  // what reached the caller, if anything did
  bool allocation_failed = false;  // the allocation to fail came within the call
};

PipelineRun run(const Pipeline& p) {
  PipelineRun result;
  std::vector<NumberBlock> blocks(p.ring);
  std::atomic<std::uint64_t> filled{0};
  std::atomic<std::uint64_t> applied{0};
  std::atomic<std::size_t> most_in_flight{0};
  // The filler's own account of the bytes in flight, as the pipeline should keep it.
  std::mutex account_mutex;
  std::vector<std::size_t> bytes_in_flight_of(p.count, 0);
  std::size_t bytes_in_flight = 0;
  std::size_t most_bytes_beside_others = 0;
  auto account = [&](std::uint64_t index, std::size_t bytes) {
    std::lock_guard lock(account_mutex);
    bytes_in_flight = bytes_in_flight - bytes_in_flight_of[index] + bytes;
    bytes_in_flight_of[index] = bytes;
  };
  // The fill's block holds `bytes` now.
  auto fill_holds = [&](std::uint64_t index, std::size_t bytes) {
    account(index, bytes);
    std::lock_guard lock(account_mutex);
    if (index > applied.load()) most_bytes_beside_others = std::max(most_bytes_beside_others, bytes_in_flight);
  };
  auto maybe_throw = [&](Stage stage, std::uint64_t index) {
    if (stage == p.throw_in && index == p.throw_at) throw StageFault(stage, index);
  };

  auto fill = [&](NumberBlock& block, const auto& make_room) {
    block.index = filled.load();
    maybe_throw(Stage::fill, block.index);
    // What the block kept from its last use counts from the start.
    fill_holds(block.index, block.bytes);
    const std::size_t wanted = p.bytes_of(block.index);
    if (block.bytes > wanted) {
      block.bytes = wanted;
      fill_holds(block.index, block.bytes);
    }
    while (block.bytes < wanted) {
      const std::size_t more = std::min(std::max<std::size_t>(block.bytes, 1), wanted - block.bytes);
      make_room(more);
      block.bytes += more;
      fill_holds(block.index, block.bytes);
    }
    ++filled;
    std::size_t in_flight = static_cast<std::size_t>(filled.load() - applied.load());
    std::size_t seen = most_in_flight.load();
    while (in_flight > seen && !most_in_flight.compare_exchange_weak(seen, in_flight)) {
    }
    return block.index + 1 == p.count;
  };
  auto work = [&](NumberBlock& block, std::size_t worker) {
    EXPECT_LT(worker, p.workers);
    std::this_thread::sleep_for(std::chrono::microseconds(p.work_micros(block.index)));
    maybe_throw(Stage::work, block.index);
    block.squared = block.index * block.index;
    if (p.give_back) {
      // Given back before the pipeline takes the block's bytes again.
      block.bytes = 0;
      account(block.index, 0);
    }
  };
  auto apply = [&](NumberBlock& block) -> Status {
    EXPECT_EQ(block.squared, block.index * block.index) << "applied before its work was done";
    maybe_throw(Stage::apply, block.index);
    result.applied.push_back(block.index);
    account(block.index, 0);
    ++applied;
    if (block.index == p.fail_at) return make_error("stop at " + std::to_string(block.index));
    return {};
  };
  auto bytes = [](const NumberBlock& block) { return block.bytes; };
  allocations_until_failure = p.fail_allocation;
  thread_starts_until_refusal = p.refuse_thread_start;
  try {
    result.status = run_ordered_blocks(blocks, p.workers, p.max_bytes, bytes, fill, work, apply);
  } catch (const StageFault& fault) {
    result.thrown = fault.what();
  } catch (const std::bad_alloc&) {
    result.thrown = "bad_alloc";
  }
  result.allocation_failed = p.fail_allocation != 0 && allocations_until_failure == 0;
  allocations_until_failure = 0;
  thread_starts_until_refusal = -1;
  result.most_in_flight = most_in_flight.load();
  result.most_bytes_beside_others = most_bytes_beside_others;
  result.filled = filled.load();
  return result;
}

std::vector<std::uint64_t> first_numbers(std::uint64_t count) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t i = 0; i < count; ++i) numbers.push_back(i);
  return numbers;
}

TEST(OrderedBlocks, AppliesEveryBlockInFillOrder) {
  struct Case {
    std::size_t ring;
    std::size_t workers;
    std::uint64_t count;
  } cases[] = {{1, 1, 20}, {1, 4, 20}, {2, 3, 50}, {6, 2, 100}, {12, 4, 200}, {24, 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ring " + std::to_string(c.ring) + ", workers " + std::to_string(c.workers));
    PipelineRun result = run({.ring = c.ring, .workers = c.workers, .count = c.count});
    ASSERT_TRUE(result.status.has_value());
    EXPECT_TRUE(result.status->ok()) << result.status->error();
    EXPECT_EQ(result.applied, first_numbers(c.count));
    // Memory stays bounded by the ring, however many blocks pass through it.
    EXPECT_LE(result.most_in_flight, c.ring);
  }
}

// The first error ends the pipeline: nothing after it is applied, the
// reading stops within a ring of blocks, and every thread is joined.
TEST(OrderedBlocks, FirstErrorEndsThePipeline) {
  struct Case {
    std::size_t ring;
    std::size_t workers;
    std::uint64_t fail_at;
  } cases[] = {{1, 1, 0}, {4, 2, 0}, {4, 3, 17}, {9, 8, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ring " + std::to_string(c.ring) + ", fail at " + std::to_string(c.fail_at));
    PipelineRun result = run({.ring = c.ring, .workers = c.workers, .count = 1'000'000, .fail_at = c.fail_at});
    ASSERT_TRUE(result.status.has_value());
    ASSERT_FALSE(result.status->ok());
    EXPECT_EQ(result.status->error(), "stop at " + std::to_string(c.fail_at));
    EXPECT_EQ(result.applied, first_numbers(c.fail_at + 1));
    EXPECT_LE(result.filled, c.fail_at + 1 + c.ring);
  }
}

// A stage that throws (a fatal fault, an allocation failure) does not end the
// program on its thread: the failure reaches the caller once every thread
// has stopped, after the blocks before it were applied and none after it.
TEST(OrderedBlocks, AThrowingStageReachesTheCaller) {
  constexpr std::uint64_t kCount = 40;
  for (Stage stage : {Stage::fill, Stage::work, Stage::apply}) {
    for (std::uint64_t at : {std::uint64_t{0}, kCount / 2, kCount - 1}) {
      for (auto [ring, workers] : {std::pair<std::size_t, std::size_t>{1, 1}, {4, 3}, {9, 8}}) {
        SCOPED_TRACE(std::string(stage_name(stage)) + " throws at block " + std::to_string(at) + ", ring " +
                     std::to_string(ring) + ", workers " + std::to_string(workers));
        PipelineRun result =
            run({.ring = ring, .workers = workers, .count = kCount, .throw_in = stage, .throw_at = at});
        EXPECT_EQ(result.thrown, StageFault(stage, at).what());
        EXPECT_FALSE(result.status.has_value());
        EXPECT_EQ(result.applied, first_numbers(at));
        EXPECT_LE(result.filled, at + 1 + ring);
      }
    }
  }
}

// Failures count in file order, as a serial reading would meet them: an error
// of an earlier block wins over a later block's failure, and of two failing
// blocks the earlier one is reported even when the later one failed first.
TEST(OrderedBlocks, FailuresCountInFileOrder) {
  // Block 5 errs in apply; block 12 throws in work long before block 5 is applied.
  auto slow_start = [](std::uint64_t index) -> unsigned { return index < 12 ? 20'000 : 0; };
  PipelineRun error_first = run({.ring = 16,
                                 .workers = 4,
                                 .count = 40,
                                 .fail_at = 5,
                                 .throw_in = Stage::work,
                                 .throw_at = 12,
                                 .work_micros = slow_start});
  ASSERT_TRUE(error_first.status.has_value());
  EXPECT_EQ(error_first.status->error(), "stop at 5");
  EXPECT_EQ(error_first.thrown, "");

  // Block 3 fails in work late, block 12 (a later block) at once: block 3's failure counts.
  constexpr std::uint64_t kCount = 40;
  std::vector<NumberBlock> blocks(16);
  std::uint64_t next = 0;
  std::vector<std::uint64_t> applied;
  auto fill = [&](NumberBlock& block, const auto&) {
    block.index = next++;
    return next == kCount;
  };
  auto work = [&](NumberBlock& block, std::size_t) {
    if (block.index == 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (block.index == 3) throw std::bad_alloc();
    if (block.index == 12) fatal_fault("block 12 is broken");
  };
  auto apply = [&](NumberBlock& block) -> Status {
    applied.push_back(block.index);
    return {};
  };
  auto no_bytes = [](const NumberBlock&) { return std::size_t{0}; };
  EXPECT_THROW(run_ordered_blocks(blocks, 4, SIZE_MAX, no_bytes, fill, work, apply), std::bad_alloc);
  EXPECT_EQ(applied, first_numbers(3));
}

// The bytes in flight never pass the bound, the block being filled
// included, whatever single blocks weigh: a fill starts, and a block grows,
// only within it, or with no block before it in flight, so that a block
// larger than the bound still passes, alone. A block's bytes given back after
// its work let the reader go on before it is applied.
TEST(OrderedBlocks, BytesInFlightStayBounded) {
  struct Case {
    const char* name;
    std::size_t (*bytes_of)(std::uint64_t);
    std::size_t budget_blocks;  // the bound, in blocks of 100 bytes per block of the ring
  } cases[] = {
      // Every seventh block is larger than the bound.
      {"larger than the bound", [](std::uint64_t index) -> std::size_t { return index % 7 == 3 ? 10'000 : 100; }, 1},
      // Every other block grows to eight times the others, like a block that
      // grows for a long line; several fit in the bound at once, and a fill
      // that starts within it would pass it by growing, unless it waits.
      {"growing within the bound", [](std::uint64_t index) -> std::size_t { return index % 2 ? 800 : 100; }, 2},
  };
  for (const Case& c : cases) {
    for (bool give_back : {false, true}) {
      for (auto [ring, workers] : {std::pair<std::size_t, std::size_t>{4, 2}, {12, 4}, {24, 8}}) {
        SCOPED_TRACE(std::string(c.name) + (give_back ? ", given back" : ", held to the end") + ", ring " +
                     std::to_string(ring));
        const std::size_t max_bytes = c.budget_blocks * ring * 100;
        PipelineRun result = run({.ring = ring,
                                  .workers = workers,
                                  .count = 300,
                                  .max_bytes = max_bytes,
                                  .bytes_of = c.bytes_of,
                                  .give_back = give_back});
        ASSERT_TRUE(result.status.has_value());
        EXPECT_TRUE(result.status->ok());
        EXPECT_EQ(result.applied, first_numbers(300));
        EXPECT_LE(result.most_bytes_beside_others, max_bytes);
        EXPECT_GT(result.most_bytes_beside_others, 0u) << "no fill took bytes with blocks in flight";
      }
    }
  }
}

// Without a block or a worker the pipeline could only wait for ever: a
// broken invariant of the caller, reported before any stage runs.
TEST(OrderedBlocks, NeedsABlockAndAWorker) {
  struct Case {
    std::size_t blocks;
    std::size_t workers;
  } cases[] = {{0, 2}, {3, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.workers) + " workers");
    std::vector<NumberBlock> blocks(c.blocks);
    int stages = 0;
    auto fill = [&](NumberBlock&, const auto&) {
      ++stages;
      return true;
    };
    auto work = [&](NumberBlock&, std::size_t) { ++stages; };
    auto apply = [&](NumberBlock&) -> Status {
      ++stages;
      return {};
    };
    auto no_bytes = [](const NumberBlock&) { return std::size_t{0}; };
    EXPECT_THROW(run_ordered_blocks(blocks, c.workers, SIZE_MAX, no_bytes, fill, work, apply), FatalFault);
    EXPECT_EQ(stages, 0);
  }
}

// Whichever allocation of the calling thread fails (setting up, starting
// the threads, applying), the failure reaches the caller after every thread
// started has been joined, with the blocks before it applied in order.
TEST(OrderedBlocks, AFailedAllocationReachesTheCallerWithEveryThreadJoined) {
  constexpr std::uint64_t kCount = 20;
  for (std::size_t workers : {1, 3, 8}) {
    bool failed_with_threads_running = false;
    bool allocation_failed = true;
    for (std::uint64_t fail_at = 1; allocation_failed; ++fail_at) {
      SCOPED_TRACE(std::to_string(workers) + " workers, allocation " + std::to_string(fail_at) + " fails");
      PipelineRun result = run({.ring = 2 * workers, .workers = workers, .count = kCount, .fail_allocation = fail_at});
      allocation_failed = result.allocation_failed;
      EXPECT_EQ(live_threads.load(), 0) << "a thread outlived the call";
      if (allocation_failed) {
        EXPECT_EQ(result.thrown, "bad_alloc");
        EXPECT_FALSE(result.status.has_value());
        EXPECT_EQ(result.applied, first_numbers(result.applied.size()));
        failed_with_threads_running = failed_with_threads_running || threads_at_failed_allocation > 0;
      } else {
        ASSERT_TRUE(result.status.has_value()) << result.thrown;
        EXPECT_TRUE(result.status->ok());
        EXPECT_EQ(result.applied, first_numbers(kCount));
      }
      ASSERT_LT(fail_at, 1000u) << "the calling thread never stops allocating";
    }
    // Some failure came while the threads started first were running.
    EXPECT_TRUE(failed_with_threads_running) << workers << " workers";
  }
}

// When the system refuses a thread, the threads already running are joined
// and the caller is told to do the work another way, nothing applied.
TEST(OrderedBlocks, ARefusedThreadGivesNoneWithEveryThreadJoined) {
  constexpr std::uint64_t kCount = 20;
  for (std::size_t workers : {1, 3, 8}) {
    for (int started = 0; started <= static_cast<int>(workers); ++started) {
      SCOPED_TRACE(std::to_string(workers) + " workers, refused after " + std::to_string(started));
      PipelineRun result =
          run({.ring = 2 * workers, .workers = workers, .count = kCount, .refuse_thread_start = started});
      EXPECT_EQ(live_threads.load(), 0) << "a thread outlived the call";
      EXPECT_FALSE(result.status.has_value());
      EXPECT_EQ(result.thrown, "");
      EXPECT_TRUE(result.applied.empty());
    }
  }
}

}  // namespace
}  // namespace korvane
