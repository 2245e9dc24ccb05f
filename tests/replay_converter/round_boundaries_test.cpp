/*
 * Checks with GoogleTest how timed JSON payload lines become round starts, round results and a
 * match end, and how those lists are then brought into agreement. The line-rule tests feed text
 * through one helper into an EventModel, while the later ones build a model or plain lists by hand
 * and call a single step on them. Tables of named cases carry the boundary values, with the case
 * name put in the trace so a failing row can be found. Error texts are compared word for word, so
 * a change to their wording or to the counts inside them breaks these tests.
 */
#include "replay_converter/round_boundaries.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Both ends of the 64-bit time range, for cases where plain arithmetic on a time would overflow: a
// result at kMax plus a margin, or a round start at kMin minus one.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A payload line for the line rules: its time and the payload's JSON text.
struct PayloadLine {
  std::int64_t time;
  std::string payload;
};

// Runs the lines in order against one model, so what an earlier line recorded, such as the last
// round start, affects the later ones. A payload that does not parse is reported as a failure and
// skipped, because there is no value to dereference; the remaining lines still run.
EventModel apply_lines(const std::vector<PayloadLine>& lines) {
  EventModel model;
  JsonLineParser parser;
  for (const PayloadLine& line : lines) {
    auto payload = parser.parse(line.payload);
    EXPECT_TRUE(payload.ok()) << line.payload;
    if (!payload.ok()) continue;
    apply_round_clock(model, *payload, line.time);
    apply_round_results(model, *payload, line.time);
    apply_match_state(model, *payload, line.time);
  }
  return model;
}

// Fills the entry by position, so the field order of RoundResultEntry matters: an empty string,
// then the code, the number and the time. The empty default code suits tests that look at times or
// counts alone.
RoundResultEntry result(std::uint64_t number, std::int64_t time, std::string code = "") {
  return RoundResultEntry{"", std::move(code), number, time};
}

TEST(RoundClock, StartsARound) {
  // The line time must be above 30000 and more than 20000 past the last recorded start: after
  // 40000, a line at 60000 is dropped and one at 60001 kept. The clock has to be a JSON number,
  // with 99.9 too low and 100 enough. In the last case the gap for 80000 is measured from 40000;
  // measured from the low-clock line at 70000 it would be 10000 and the start would be lost.
  struct Case {
    const char* name;
    std::vector<PayloadLine> lines;
    std::vector<std::int64_t> starts;
  } cases[] = {
      {"at 30000 too early", {{30000, R"({"DisplayRemainingTime":100.0})"}}, {}},
      {"at 30001", {{30001, R"({"DisplayRemainingTime":100.0})"}}, {30001}},
      {"clock below 100", {{40000, R"({"DisplayRemainingTime":99.9})"}}, {}},
      {"integer clock", {{40000, R"({"DisplayRemainingTime":100})"}}, {40000}},
      {"exponent clock", {{40000, R"({"DisplayRemainingTime":1e2})"}}, {40000}},
      {"text clock", {{40000, R"({"DisplayRemainingTime":"100"})"}}, {}},
      {"no clock", {{40000, R"({"Other":100})"}}, {}},
      {"gap of exactly 20000",
       {{40000, R"({"DisplayRemainingTime":100})"}, {60000, R"({"DisplayRemainingTime":100})"}},
       {40000}},
      {"gap of 20001",
       {{40000, R"({"DisplayRemainingTime":100})"}, {60001, R"({"DisplayRemainingTime":100})"}},
       {40000, 60001}},
      {"low clock does not move the last start",
       {{40000, R"({"DisplayRemainingTime":100})"},
        {70000, R"({"DisplayRemainingTime":5})"},
        {80000, R"({"DisplayRemainingTime":100})"}},
       {40000, 80000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_lines(c.lines).round_starts, c.starts);
  }
}

TEST(RoundResults, ElementsAndTheirNumbers) {
  // Payload numbers count from zero and are stored plus one, so 0 becomes 1 and 4 becomes 5.
  // Elements whose number is negative, fractional, missing or text are skipped, as is the bare 5.
  // A winner or result of the wrong type does not drop the element but leaves that field empty.
  // The second line holds an object where an array is expected and adds nothing.
  EventModel model = apply_lines({{7000, R"({"RoundResults":[
      {"RoundNumber":0,"WinningTeam":"Red","RoundResult":"eliminated"},
      {"RoundNumber":-1,"WinningTeam":"Blue"},
      {"RoundNumber":2.5},
      {"WinningTeam":"Blue"},
      {"RoundNumber":"3"},
      {"RoundNumber":4,"WinningTeam":7,"RoundResult":null},
      {"RoundNumber":18446744073709551615},
      5]})"},
                                  {8000, R"({"RoundResults":{"RoundNumber":1}})"}});
  // An assertion rather than an expectation, since the checks below index into the list and would
  // read past its end if it were shorter.
  ASSERT_EQ(model.round_results.size(), 3u);
  const auto& first = model.round_results[0];
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.winner, "Red");
  EXPECT_EQ(first.result, "eliminated");
  EXPECT_EQ(first.time, 7000);
  EXPECT_EQ(model.round_results[1].number, 5u);
  EXPECT_EQ(model.round_results[1].winner, "");
  EXPECT_EQ(model.round_results[1].result, "");
  EXPECT_EQ(model.round_results[2].number, 0u);  // 2^64 - 1 + 1 wraps
}

TEST(RoundResults, FortyRepeatsLeaveFourRounds) {
  // Forty lines, each repeating the same four rounds, give 160 entries before deduplication. The
  // winner carries the line index, W0 to W39, and the time grows by 1000 per line, so a surviving
  // entry shows which repeat it came from.
  std::vector<PayloadLine> lines;
  for (int i = 0; i < 40; ++i) {
    std::string results;
    for (int round = 0; round < 4; ++round) {
      if (!results.empty()) results += ",";
      results += R"({"RoundNumber":)" + std::to_string(round) + R"(,"WinningTeam":"W)" + std::to_string(i) + "\"}";
    }
    lines.push_back({100000 + i * 1000, R"({"RoundResults":[)" + results + "]}"});
  }
  EventModel model = apply_lines(lines);
  dedup_rounds(model.round_results);
  ASSERT_EQ(model.round_results.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model.round_results[i].number, i + 1);
    EXPECT_EQ(model.round_results[i].time, 100000);
    EXPECT_EQ(model.round_results[i].winner, "W0");
  }
}

TEST(DedupRounds, SortsByNumberAndKeepsTheFirstRead) {
  // Numbers 3 and 1 appear twice, out of order; the entries read second, c and e, must go. Zero
  // and the largest unsigned value check that sorting treats numbers as unsigned 64-bit: g comes
  // first and f last.
  std::vector<RoundResultEntry> results = {result(3, 10, "a"), result(1, 20, "b"), result(3, 30, "c"),
                                           result(2, 40, "d"), result(1, 50, "e"),
                                           result(std::numeric_limits<std::uint64_t>::max(), 60, "f"),
                                           result(0, 70, "g")};
  dedup_rounds(results);
  std::vector<std::string> codes;
  // Joins code and time into one string, so a single comparison covers order, the choice among
  // duplicates and the pairing of both fields.
  for (const auto& r : results) codes.push_back(r.result + std::to_string(r.time));
  EXPECT_EQ(codes, (std::vector<std::string>{"g70", "b20", "d40", "a10", "f60"}));
}

TEST(MatchState, WaitingPostMatchWithCompletion) {
  // The state may carry a prefix ending in a dot or colon, but the last part must match exactly,
  // including case. An integer completion is then stored, while the end time is set for 1 and 5
  // and left alone for 2 and 3. That is why a later line with 3 gives completion 3 but keeps the
  // end at 5000. A completion written as 1.0 is not taken as an integer and changes neither field.
  struct Case {
    const char* name;
    std::vector<PayloadLine> lines;
    std::int64_t completion_state;
    std::int64_t match_end;
  } cases[] = {
      {"completed", {{5000, R"({"MatchState":"/Script/Game.MatchState:WaitingPostMatch","CompletionState":1})"}}, 1, 5000},
      {"surrendered", {{5000, R"({"MatchState":"WaitingPostMatch","CompletionState":5})"}}, 5, 5000},
      {"other completion", {{5000, R"({"MatchState":"a.WaitingPostMatch","CompletionState":2})"}}, 2, 0},
      {"other state", {{5000, R"({"MatchState":"InProgress","CompletionState":1})"}}, 0, 0},
      {"letter case", {{5000, R"({"MatchState":"waitingpostmatch","CompletionState":1})"}}, 0, 0},
      {"trailing dot", {{5000, R"({"MatchState":"WaitingPostMatch.","CompletionState":1})"}}, 0, 0},
      {"fraction completion", {{5000, R"({"MatchState":"WaitingPostMatch","CompletionState":1.0})"}}, 0, 0},
      {"no completion", {{5000, R"({"MatchState":"WaitingPostMatch"})"}}, 0, 0},
      {"later line overwrites",
       {{5000, R"({"MatchState":"WaitingPostMatch","CompletionState":1})"},
        {9000, R"({"MatchState":"WaitingPostMatch","CompletionState":5})"}},
       5,
       9000},
      {"later other completion keeps the end",
       {{5000, R"({"MatchState":"WaitingPostMatch","CompletionState":1})"},
        {9000, R"({"MatchState":"WaitingPostMatch","CompletionState":3})"}},
       3,
       5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventModel model = apply_lines(c.lines);
    EXPECT_EQ(model.completion_state, c.completion_state);
    EXPECT_EQ(model.match_end, c.match_end);
  }
}

// Ten round starts, twelve results of which the last two are given codes.
EventModel surrender_model(std::int64_t completion, const std::string& last_two, const std::string& early) {
  EventModel model;
  for (int i = 0; i < 10; ++i) model.round_starts.push_back(40000 + i * 100000);
  for (int i = 0; i < 12; ++i) {
    // Indices 10 and 11 lie beyond the ten starts and take last_two; index 3 lies inside them and
    // takes early.
    std::string code = i >= 10 ? last_two : (i == 3 ? early : "eliminated");
    model.round_results.push_back(result(static_cast<std::uint64_t>(i + 1), 120000 + i * 100000, code));
  }
  // One fewer than the twelve results, since the last round has no end of its own in this list.
  for (int i = 0; i < 11; ++i) model.end_round_times.push_back(125000 + i * 100000);
  model.completion_state = completion;
  return model;
}

TEST(SurrenderTrimming, CutsOnlyTrailingSurrenders) {
  // With completion 5 and surrendered codes on the two surplus results, the results shrink to the
  // ten starts and the end times to nine, one less. Another completion, a surrendered code among
  // the first ten, or surplus results with a different code each prevent the cut and leave 12 and
  // 11.
  struct Case {
    const char* name;
    std::int64_t completion;
    std::string last_two;
    std::string early;
    std::size_t results;
    std::size_t end_rounds;
  } cases[] = {
      {"surrendered match", 5, "surrendered", "eliminated", 10, 9},
      {"completed match", 1, "surrendered", "eliminated", 12, 11},
      {"an early surrender", 5, "surrendered", "surrendered", 12, 11},
      {"trailing results not surrendered", 5, "eliminated", "eliminated", 12, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventModel model = surrender_model(c.completion, c.last_two, c.early);
    trim_surrendered_rounds(model);
    EXPECT_EQ(model.round_results.size(), c.results);
    EXPECT_EQ(model.end_round_times.size(), c.end_rounds);
  }

  // Completed, not surrendered: the counts no longer match.
  EventModel completed = surrender_model(1, "surrendered", "eliminated");
  // Completion 1 blocks the cut, so twelve results still face ten starts and the count check has
  // to report both numbers.
  trim_surrendered_rounds(completed);
  Status count = check_round_count(completed);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "回合边界不完整：开始点 10，回合结果 12");
}

TEST(SurrenderTrimming, ShortEndRoundListUnchangedAndNoStartsNoCut) {
  EventModel model = surrender_model(5, "surrendered", "eliminated");
  // Four end times are already below the nine that a cut would leave, so the list must be neither
  // shortened nor padded while the results still drop to ten.
  model.end_round_times.resize(4);
  trim_surrendered_rounds(model);
  EXPECT_EQ(model.round_results.size(), 10u);
  EXPECT_EQ(model.end_round_times.size(), 4u);

  EventModel no_starts = surrender_model(5, "surrendered", "eliminated");
  no_starts.round_starts.clear();
  // Marks every result as surrendered so that the codes cannot be what prevents the cut. With zero
  // starts all twelve would count as surplus, and the empty start list alone must keep them.
  for (auto& r : no_starts.round_results) r.result = "surrendered";
  trim_surrendered_rounds(no_starts);
  EXPECT_EQ(no_starts.round_results.size(), 12u);
}

// A comparable, printable view of a spike outcome. It leaves out y, which has a separate test
// below.
struct Outcome {
  std::string label;
  std::int64_t time;
  double x;
  bool exact;
  // Compares x exactly, which works because the expected values are the same literals that are
  // copied through the model, with no arithmetic on them.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print the vectors when a comparison fails. It finds the operator by
// argument-dependent lookup, so it has to stay in the same namespace as Outcome.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.label << "@" << o.time << " x=" << o.x << (o.exact ? " exact" : "");
}

TEST(DerivedSpikeOutcomes, FromRoundResults) {
  // A defuse or detonate result yields an outcome at the result time, placed at the last plant
  // between round start and result: of plants at 5000, 40000, 60000 and 96000 in the round 10000
  // to 95000, the one at 60000 wins. An outcome with the same label from the round start until
  // shortly after the result suppresses it; 99000 is close enough, 100001 is not. Derived outcomes
  // count too: the one at 95000 falls in the second round, which starts at 90000, so that round
  // adds none.
  struct Case {
    const char* name;
    std::vector<std::int64_t> starts;
    std::vector<RoundResultEntry> results;
    std::vector<PlantRecord> plants;      // x tells the plants apart
    std::vector<Outcome> existing;
    std::vector<Outcome> expected;        // all outcomes afterwards
  } cases[] = {
      {"defuse at the last plant of the round",
       {10000},
       {result(1, 95000, "defuse")},
       {{0.1, 0.5, 5000}, {0.4, 0.5, 40000}, {0.6, 0.5, 60000}, {0.9, 0.5, 96000}},
       {},
       {{"defused", 95000, 0.6, false}}},
      {"an existing outcome within the grace",
       {10000},
       {result(1, 95000, "defuse")},
       {{0.4, 0.5, 40000}, {0.6, 0.5, 60000}},
       {{"defused", 99000, 0.2, false}},
       {{"defused", 99000, 0.2, false}}},
      {"an existing outcome beyond the grace",
       {10000},
       {result(1, 95000, "defuse")},
       {{0.6, 0.5, 60000}},
       {{"defused", 100001, 0.2, false}},
       {{"defused", 100001, 0.2, false}, {"defused", 95000, 0.6, false}}},
      {"exact detonation in the window",
       {10000},
       {result(1, 95000, "detonate")},
       {{0.6, 0.5, 60000}},
       {{"detonated", 94000, 0.6, true}},
       {{"detonated", 94000, 0.6, true}}},
      {"detonation before the window",
       {10000},
       {result(1, 95000, "detonate")},
       {{0.6, 0.5, 60000}},
       {{"detonated", 9999, 0.3, true}},
       {{"detonated", 9999, 0.3, true}, {"detonated", 95000, 0.6, false}}},
      {"other label does not count",
       {10000},
       {result(1, 95000, "detonate")},
       {{0.6, 0.5, 60000}},
       {{"defused", 94000, 0.3, false}},
       {{"defused", 94000, 0.3, false}, {"detonated", 95000, 0.6, false}}},
      {"no plant in the window", {10000}, {result(1, 95000, "defuse")}, {{0.6, 0.5, 9999}}, {}, {}},
      {"other result codes", {10000}, {result(1, 95000, "eliminated")}, {{0.6, 0.5, 60000}}, {}, {}},
      {"result without a round start uses 0",
       {},
       {result(1, 95000, "defuse")},
       {{0.2, 0.5, 0}, {0.6, 0.5, -1}},
       {},
       {{"defused", 95000, 0.2, false}}},
      {"an outcome derived for an earlier result counts",
       {10000, 90000},
       {result(1, 95000, "defuse"), result(2, 150000, "defuse")},
       {{0.6, 0.5, 60000}, {0.7, 0.5, 120000}},
       {},
       {{"defused", 95000, 0.6, false}}},
      {"two rounds, two outcomes",
       {10000, 100000},
       {result(1, 95000, "defuse"), result(2, 180000, "detonate")},
       {{0.6, 0.5, 60000}, {0.7, 0.5, 120000}},
       {},
       {{"defused", 95000, 0.6, false}, {"detonated", 180000, 0.7, false}}},
      {"result at the end of time",
       {10000},
       {result(1, kMax, "detonate")},
       {{0.6, 0.5, 60000}},
       {},
       {{"detonated", kMax, 0.6, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventModel model;
    model.round_starts = c.starts;
    model.round_results = c.results;
    model.plants = c.plants;
    // The y of 0.1 is a filler that the comparison below does not see.
    for (const Outcome& o : c.existing) model.spike_outcomes.push_back({o.label, o.time, o.x, 0.1, o.exact});
    derive_spike_outcomes(model);
    std::vector<Outcome> got;
    for (const SpikeOutcome& o : model.spike_outcomes) got.push_back({o.label, o.time, o.x, o.exact});
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DerivedSpikeOutcomes, TakesThePlantPosition) {
  EventModel model;
  model.round_starts = {10000};
  model.round_results = {result(1, 95000, "defuse")};
  // Different values for x and y, so swapped coordinates would be noticed.
  model.plants = {{0.25, 0.75, 60000}};
  derive_spike_outcomes(model);
  ASSERT_EQ(model.spike_outcomes.size(), 1u);
  EXPECT_EQ(model.spike_outcomes[0].x, 0.25);
  EXPECT_EQ(model.spike_outcomes[0].y, 0.75);
}

TEST(ReconcileRoundEnds, FillsAndPlacesTheMatchEnd) {
  // For n rounds, n - 1 end times are expected. An empty list is filled with the later of the next
  // start minus one and the round's own result: 50000 gives 49999, but a result at 60000 gives
  // 60000. A match end not after the last result becomes the larger of that result plus 1000 and
  // the largest time, so 150000 gives 151000, or 200000 if a line was that late. Without rounds
  // the last result counts as 0. At kMax no later end exists, hence the error.
  struct Case {
    const char* name;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> result_times;
    std::vector<std::int64_t> end_rounds;
    std::int64_t match_end;
    std::int64_t largest_time;
    std::vector<std::int64_t> expected_end_rounds;
    // Compared for successful cases only; rows with an error text carry a value here that is not
    // checked.
    std::int64_t expected_match_end;
    std::string error;  // empty for success
  } cases[] = {
      {"fill from the next starts", {1000, 50000, 100000}, {48000, 97000, 150000}, {}, 0, 150000,
       {49999, 99999}, 151000, ""},
      {"fill never before the result", {1000, 50000}, {60000, 90000}, {}, 0, 0, {60000}, 91000, ""},
      {"given ends kept", {1000, 50000, 100000}, {48000, 97000, 150000}, {49000, 98000}, 0, 0,
       {49000, 98000}, 151000, ""},
      {"one EndRound for three rounds", {1000, 50000, 100000}, {48000, 97000, 150000}, {49000}, 0, 0, {49000}, 0,
       "回合结束信号不完整：EndRound=1，预期 2"},
      {"too many EndRound calls", {1000}, {48000}, {49000}, 0, 0, {49000}, 0,
       "回合结束信号不完整：EndRound=1，预期 0"},
      {"largest time beyond the last result", {1000}, {150000}, {}, 0, 200000, {}, 200000, ""},
      {"last result plus a second", {1000}, {150000}, {}, 0, 150500, {}, 151000, ""},
      {"match end already after the last result", {1000}, {150000}, {}, 160000, 200000, {}, 160000, ""},
      {"match end at the last result is moved", {1000}, {150000}, {}, 150000, 150000, {}, 151000, ""},
      {"no rounds, no EndRound", {}, {}, {}, 0, 0, {}, 1000, ""},
      {"no rounds, largest time", {}, {}, {}, 0, 5000, {}, 5000, ""},
      {"no rounds, match end set", {}, {}, {}, 3000, 9000, {}, 3000, ""},
      {"no rounds, an EndRound call", {}, {}, {7000}, 0, 0, {7000}, 0, "回合结束信号不完整：EndRound=1，预期 0"},
      {"start at the bottom of the range", {0, kMin}, {-5, 10}, {}, 0, 0, {-5}, 1010, ""},
      {"last result at the top of the range", {1000}, {kMax}, {}, 0, 0, {}, kMax,
       "比赛结束信号不完整：MatchEnd=9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RoundResultEntry> results;
    for (std::size_t i = 0; i < c.result_times.size(); ++i) results.push_back(result(i + 1, c.result_times[i]));
    // Copies, because the call changes both the end times and the match end in place while the
    // case itself is const.
    std::vector<std::int64_t> end_rounds = c.end_rounds;
    std::int64_t match_end = c.match_end;
    Status status = reconcile_round_ends(c.starts, results, end_rounds, match_end, c.largest_time);
    if (c.error.empty()) {
      // A failed assertion leaves the whole test, so the cases after it do not run; the trace
      // names the one that stopped it.
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(match_end, c.expected_match_end);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
    }
    // Checked after errors as well: a list with the wrong number of end times must come back
    // unchanged.
    EXPECT_EQ(end_rounds, c.expected_end_rounds);
  }
}

TEST(RoundCount, StartsMustMatchResults) {
  EventModel model;
  model.round_starts = {40000, 140000};
  model.round_results = {result(1, 100000)};
  Status status = check_round_count(model);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "回合边界不完整：开始点 2，回合结果 1");
  // Adding the second result to the same model evens the counts at two each, which shows that the
  // mismatch alone caused the error.
  model.round_results.push_back(result(2, 200000));
  EXPECT_TRUE(check_round_count(model).ok());
}

}  // namespace
}  // namespace korvane
