/*
 * Turns the clock, result and match-state signals of the event stream into aligned lists of round
 * starts, results and end times. While the stream is read, the rules in the unnamed namespace only
 * append to or overwrite fields of the EventModel, and the public apply functions differ just in
 * how they look up the payload members. The later steps pair the lists by position: entry k of the
 * results belongs to start k, and end time k closes round k. Sorting and deduplicating the results
 * must therefore come before every other step. Inconsistent signals become errors only in the last
 * two functions.
 */
#include "replay_converter/round_boundaries.h"

#include <algorithm>
#include <limits>
#include <string>

#include "replay_converter/event_reader.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::int64_t kClockEarliestStart = 30000;  // a start needs a time above this
constexpr double kClockFullRound = 100.0;            // the clock shows at least this at a start
constexpr std::int64_t kClockMinGap = 20000;         // starts are more than this apart
constexpr std::int64_t kOutcomeGrace = 5000;         // an outcome this long after the result still counts
constexpr std::int64_t kMatchEndAfterLastResult = 1000;

// Times come from the file and may sit at the ends of the 64-bit range, so
// arithmetic on them stops at the range's ends instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which end of the range was passed.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) {
    // Subtracting a positive b can only fall below the range and a negative b only rise above it,
    // so the ends are swapped compared with the addition.
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return difference;
}

// Both ends count, and a lower bound above the upper one matches nothing.
bool within(std::int64_t time, std::int64_t lower, std::int64_t upper) { return lower <= time && time <= upper; }

// The round-boundary error texts, each built here only.
Error round_count_error(std::size_t starts, std::size_t results) {
  return make_error(fill("回合边界不完整：开始点 {}，回合结果 {}", {std::to_string(starts), std::to_string(results)}));
}

Error end_round_count_error(std::size_t end_rounds, std::size_t expected) {
  return make_error(fill("回合结束信号不完整：EndRound={}，预期 {}", {std::to_string(end_rounds), std::to_string(expected)}));
}

Error match_end_error(std::int64_t match_end) {
  return make_error(fill("比赛结束信号不完整：MatchEnd={}", {std::to_string(match_end)}));
}

}  // namespace

namespace {

void round_clock_rule(EventModel& model, const std::optional<JsonValue>& value, std::int64_t time) {
  std::optional<double> clock = value ? json_number(*value) : std::nullopt;
  if (!clock) return;
  // The gap is measured from the last start recorded, so repeated full-clock updates add nothing:
  // after a start at 45000, a time of 65000 is refused and 65001 accepted. A time earlier than the
  // last start gives a negative gap and is refused too, which keeps the starts added here
  // ascending.
  if (time <= kClockEarliestStart || *clock < kClockFullRound) return;
  // Every start lies above 30000, so the difference cannot overflow.
  if (!model.round_starts.empty() && time - model.round_starts.back() <= kClockMinGap) return;
  model.round_starts.push_back(time);
}

void round_results_rule(EventModel& model, const std::optional<JsonValue>& results, std::int64_t time) {
  if (!results || results->type() != simdjson::dom::element_type::ARRAY) return;
  for (JsonValue element : simdjson::dom::array(*results)) {
    std::optional<std::uint64_t> number = member_unsigned(element, "RoundNumber");
    if (!number) continue;
    // A RoundNumber of 0 is stored as round 1. Each list received appends all its rounds again,
    // stamped with the time of its own line; dedup_rounds later reduces them to the first reading.
    // Missing texts become empty and so match none of the result names tested below.
    model.round_results.push_back(RoundResultEntry{
        std::string(member_text(element, "WinningTeam").value_or("")),
        std::string(member_text(element, "RoundResult").value_or("")),
        *number + 1,  // unsigned: wraps at 2^64
        time,
    });
  }
}

void match_state_rule(EventModel& model, const RoundSignalMembers& members, std::int64_t time) {
  std::optional<std::string_view> state = members.match_state ? json_text(*members.match_state) : std::nullopt;
  if (!state || last_path_segment(*state) != "WaitingPostMatch") return;
  std::optional<std::int64_t> completion =
      members.completion_state ? json_signed(*members.completion_state) : std::nullopt;
  if (!completion) return;
  // Stored for other values too, and a later matching line overwrites it, while the match end
  // moves only on 1 or 5. The value 5 is what later permits trim_surrendered_rounds to act.
  model.completion_state = *completion;
  if (*completion == 1 || *completion == 5) model.match_end = time;
}

}  // namespace

RoundSignalMembers read_round_signal_members(JsonValue payload) {
  static constexpr JsonMemberSlot<RoundSignalMembers> kSlots[] = {
      {"DisplayRemainingTime", &RoundSignalMembers::display_remaining_time},
      {"RoundResults", &RoundSignalMembers::round_results},
      {"MatchState", &RoundSignalMembers::match_state},
      {"CompletionState", &RoundSignalMembers::completion_state},
  };
  return json_members(payload, kSlots);
}

// The rules write to separate fields, and none reads what another has written.
void apply_round_signals(EventModel& model, const RoundSignalMembers& members, std::int64_t time) {
  round_clock_rule(model, members.display_remaining_time, time);
  round_results_rule(model, members.round_results, time);
  match_state_rule(model, members, time);
}

void apply_round_clock(EventModel& model, JsonValue payload, std::int64_t time) {
  round_clock_rule(model, json_member(payload, "DisplayRemainingTime"), time);
}

void apply_round_results(EventModel& model, JsonValue payload, std::int64_t time) {
  round_results_rule(model, json_member(payload, "RoundResults"), time);
}

void apply_match_state(EventModel& model, JsonValue payload, std::int64_t time) {
  match_state_rule(model, read_round_signal_members(payload), time);
}

void dedup_rounds(std::vector<RoundResultEntry>& results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const RoundResultEntry& a, const RoundResultEntry& b) { return a.number < b.number; });
  // std::unique keeps the first of each run, which after a stable sort is the one read first.
  auto end = std::unique(results.begin(), results.end(),
                         [](const RoundResultEntry& a, const RoundResultEntry& b) { return a.number == b.number; });
  // std::unique only moves the kept entries forward; without the erase, the leftovers would still
  // count as rounds.
  results.erase(end, results.end());
}

void trim_surrendered_rounds(EventModel& model) {
  std::size_t starts = model.round_starts.size();
  std::vector<RoundResultEntry>& results = model.round_results;
  // Zero starts must leave here, since starts - 1 below would wrap to a huge size.
  if (starts == 0 || model.completion_state != 5 || results.size() <= starts) return;
  auto surrendered = [](const RoundResultEntry& entry) { return entry.result == "surrendered"; };
  if (!std::all_of(results.begin() + static_cast<std::ptrdiff_t>(starts), results.end(), surrendered)) return;
  // A surrendered result among the rounds that did start leaves everything untouched, so the count
  // mismatch remains for check_round_count to report. With 15 starts and 24 results, results 16 to
  // 24 must all be surrendered and the first 15 not; then 15 results and at most 14 end times
  // stay.
  if (std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(starts), surrendered)) return;
  results.resize(starts);
  if (model.end_round_times.size() > starts - 1) model.end_round_times.resize(starts - 1);
}

void derive_spike_outcomes(EventModel& model) {
  std::size_t starts = model.round_starts.size();
  for (std::size_t k = 0; k < model.round_results.size(); ++k) {
    const RoundResultEntry& result = model.round_results[k];
    std::string_view label;
    if (result.result == "defuse") {
      label = "defused";
    } else if (result.result == "detonate") {
      label = "detonated";
    } else {
      continue;
    }
    // Without a matching start the window opens at 0, so plants of earlier rounds can match as
    // well.
    std::int64_t lower = k < starts ? model.round_starts[k] : 0;
    std::int64_t upper = result.time;

    const PlantRecord* plant = nullptr;
    for (const PlantRecord& candidate : model.plants) {
      // There is no break: the last match in list order wins, which is the latest plant only if
      // the plants are in time order.
      if (within(candidate.time, lower, upper)) plant = &candidate;
    }
    if (!plant) continue;

    // The stream's own outcome may follow the result. For a result at 90000, an outcome with the
    // same label at 94000 still prevents a second one.
    std::int64_t grace_upper = saturating_add(upper, kOutcomeGrace);
    bool already_known = std::any_of(model.spike_outcomes.begin(), model.spike_outcomes.end(),
                                     [&](const SpikeOutcome& outcome) {
                                       return outcome.label == label && within(outcome.time, lower, grace_upper);
                                     });
    if (already_known) continue;
    // The outcome takes the result's time and the plant's position. The false makes
    // add_spike_outcomes report its confidence as "derived".
    model.spike_outcomes.push_back(SpikeOutcome{std::string(label), upper, plant->x, plant->y, false});
  }
}

Status check_round_count(const EventModel& model) {
  // Only the counts are compared, not the round numbers: results 1, 2 and 4 pass with three
  // starts.
  if (model.round_starts.size() != model.round_results.size()) {
    return round_count_error(model.round_starts.size(), model.round_results.size());
  }
  return {};
}

Status reconcile_round_ends(const std::vector<std::int64_t>& round_starts,
                            const std::vector<RoundResultEntry>& round_results,
                            std::vector<std::int64_t>& end_round_times, std::int64_t& match_end,
                            std::int64_t largest_time) {
  std::size_t rounds = round_results.size();
  // The last round needs no end time, as the match end closes it. Zero rounds is handled apart
  // because the unsigned subtraction would wrap.
  std::size_t expected = rounds == 0 ? 0 : rounds - 1;
  if (end_round_times.size() != expected) {
    // Only a wholly empty list is filled in; 8 end times for 10 rounds is an error that names 8
    // and 9.
    if (!end_round_times.empty()) return end_round_count_error(end_round_times.size(), expected);
    // No EndRound call at all: a round ends just before the next one starts,
    // but never before its own result. (The reader checks the counts first;
    // a missing start leaves the result's time.)
    for (std::size_t i = 1; i < rounds; ++i) {
      std::int64_t before_next_start = i < round_starts.size() ? saturating_sub(round_starts[i], 1)
                                                               : std::numeric_limits<std::int64_t>::min();
      // With the next start at 150000, a result at 143000 gives an end of 149999, but a result at
      // 150200 gives 150200.
      end_round_times.push_back(std::max(before_next_start, round_results[i - 1].time));
    }
  }

  std::int64_t last = rounds == 0 ? 0 : round_results.back().time;
  // A match end at or before the last result is replaced. With the last result at 2000000 and the
  // largest time 2000400, it becomes 2001000.
  if (last >= match_end) {
    match_end = std::max(largest_time, saturating_add(last, kMatchEndAfterLastResult));
  }
  // Still true only when the last result sits at the top of the 64-bit range, where the saturated
  // sum cannot exceed it.
  if (last >= match_end) return match_end_error(match_end);
  return {};
}

}  // namespace korvane
