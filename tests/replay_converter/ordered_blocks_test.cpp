#include "replay_converter/ordered_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

struct NumberBlock {
  std::uint64_t index = 0;    // set by the filler
  std::uint64_t squared = 0;  // set by a worker
};

// Fills blocks 0..count-1; workers square them after a random pause, so that
// they finish out of order; the applier records what it sees.
struct PipelineRun {
  std::vector<std::uint64_t> applied;
  std::size_t most_in_flight = 0;
  std::uint64_t filled = 0;
  std::optional<Status> status;
};

PipelineRun run(std::size_t ring, std::size_t workers, std::uint64_t count, std::uint64_t fail_at = UINT64_MAX) {
  PipelineRun result;
  std::vector<NumberBlock> blocks(ring);
  std::atomic<std::uint64_t> filled{0};
  std::atomic<std::uint64_t> applied{0};
  std::atomic<std::size_t> most_in_flight{0};
  auto fill = [&](NumberBlock& block) {
    block.index = filled++;
    std::size_t in_flight = static_cast<std::size_t>(filled.load() - applied.load());
    std::size_t seen = most_in_flight.load();
    while (in_flight > seen && !most_in_flight.compare_exchange_weak(seen, in_flight)) {
    }
    return block.index + 1 == count;
  };
  auto work = [&](NumberBlock& block, std::size_t worker) {
    EXPECT_LT(worker, workers);
    std::minstd_rand random(static_cast<unsigned>(block.index * 7919 + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    block.squared = block.index * block.index;
  };
  auto apply = [&](NumberBlock& block) -> Status {
    EXPECT_EQ(block.squared, block.index * block.index) << "applied before its work was done";
    result.applied.push_back(block.index);
    ++applied;
    if (block.index == fail_at) return make_error("stop at " + std::to_string(block.index));
    return {};
  };
  result.status = run_ordered_blocks(blocks, workers, fill, work, apply);
  result.most_in_flight = most_in_flight.load();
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
    PipelineRun result = run(c.ring, c.workers, c.count);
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
    PipelineRun result = run(c.ring, c.workers, 1'000'000, c.fail_at);
    ASSERT_TRUE(result.status.has_value());
    ASSERT_FALSE(result.status->ok());
    EXPECT_EQ(result.status->error(), "stop at " + std::to_string(c.fail_at));
    EXPECT_EQ(result.applied, first_numbers(c.fail_at + 1));
    EXPECT_LE(result.filled, c.fail_at + 1 + c.ring);
  }
}

}  // namespace
}  // namespace korvane
