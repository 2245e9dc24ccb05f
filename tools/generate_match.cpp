// generate_match: writes a synthetic match's exports and replay stand-in.
//
//   generate_match --seed N --out DIR --vrf FILE [--map ascent] [--rounds 24]
//                  [--movement-lines N] [--event-lines N]
//   generate_match --help
//
// Says how large the output will be before writing it (about 580 MB with the
// defaults). Exits 1 with a message on bad arguments or write errors.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tools/match_generator.h"

namespace {

// Both print_help and fail print this text as it stands, so it carries its own line end.
constexpr std::string_view kUsage =
    "usage: generate_match --seed N --out DIR --vrf FILE [--map ascent] [--rounds 24] "
    "[--movement-lines N] [--event-lines N]\n";

// Whole megabytes (10^6 bytes), rounded.
std::uint64_t megabytes(std::uint64_t bytes) { return (bytes + 500'000) / 1'000'000; }

// The figures come from a default-built MatchSpec, so the help follows a change of those defaults
// without an edit here.
void print_help() {
  const korvane::MatchSpec defaults;
  std::printf("%.*s", static_cast<int>(kUsage.size()), kUsage.data());
  std::printf(
      "Writes the replay parser's three exports of a synthetic match into DIR and a replay\n"
      "stand-in at FILE. The defaults, %d rounds with %llu movement lines and %llu event lines,\n"
      "write about %llu MB; fewer lines make a smaller match of the same rounds.\n",
      defaults.rounds, static_cast<unsigned long long>(defaults.movement_lines),
      static_cast<unsigned long long>(defaults.event_lines),
      static_cast<unsigned long long>(megabytes(korvane::approximate_output_bytes(defaults))));
}

// Accepts plain decimal digits and nothing else: from_chars takes no sign or leading space for an
// unsigned type, and the check of `end` refuses leftovers, so "12k" gives nullopt. A number too
// large for 64 bits also gives nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Returns the exit code as well as printing, so that main can end with `return fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "generate_match: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  korvane::MatchSpec spec;
  std::optional<std::uint64_t> seed;
  std::string out_dir;
  std::string vrf;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      print_help();
      return 0;
    }
    // Each flag but the help ones takes a value, and `++i` below consumes it. A flag in a value's
    // place is taken as that value: "--seed --out" reads "--out" as the seed and fails in
    // parse_count.
    if (i + 1 >= argc) return fail("missing value after " + std::string(flag));
    const std::string_view value = argv[++i];
    auto count = [&]() -> std::optional<std::uint64_t> { return parse_count(value); };
    if (flag == "--seed") {
      // The assignment stores the optional and tests whether it holds a value, so a seed of 0
      // counts as given.
      if (!(seed = count())) return fail("--seed needs a non-negative integer");
    } else if (flag == "--out") {
      out_dir = value;
    } else if (flag == "--vrf") {
      vrf = value;
    } else if (flag == "--map") {
      spec.map_id = value;
    } else if (flag == "--rounds") {
      auto rounds = count();
      // The cap keeps the cast to int below lossless; generate_match applies the narrower range of
      // 1 to 40.
      if (!rounds || *rounds > 1000) return fail("--rounds needs a small positive integer");
      spec.rounds = static_cast<int>(*rounds);
    } else if (flag == "--movement-lines") {
      auto lines = count();
      if (!lines) return fail("--movement-lines needs a non-negative integer");
      spec.movement_lines = *lines;
    } else if (flag == "--event-lines") {
      auto lines = count();
      if (!lines) return fail("--event-lines needs a non-negative integer");
      spec.event_lines = *lines;
    } else {
      return fail("unknown argument " + std::string(flag));
    }
  }
  if (!seed || out_dir.empty() || vrf.empty()) return fail("--seed, --out and --vrf are required");
  spec.seed = *seed;

  std::printf("generate_match: writing about %llu MB into %s and %s\n",
              static_cast<unsigned long long>(megabytes(korvane::approximate_output_bytes(spec))), out_dir.c_str(),
              vrf.c_str());
  // Flushed because stdout may be buffered when piped, and the long writing starts next.
  std::fflush(stdout);

  korvane::Status status = korvane::generate_match(spec, out_dir, vrf);
  if (!status.ok()) {
    std::fprintf(stderr, "generate_match: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
