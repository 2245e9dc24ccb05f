// Conversion benchmark: wall time, throughput and peak memory of the whole
// conversion body on generated matches of several sampling densities, next to
// the floor: parsing every line of both export streams once with simdjson.
//
//   convert_bench [--dir DIR] [--seed N] [--sizes 500000,2000000,8000000] [--runs 3]
//                 [--workers 1,2,4,8]
//
// The conversion runs once per worker count of the movement pass (1 is the
// serial path), side by side in the same run. Each measurement runs in a
// child process of its own, so that its peak resident memory (from wait4) is
// its own. Both read the exports where they lie on disk.

#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cpu_cores.h"
#include "replay_converter/conversion_body.h"
#include "replay_converter/replay_document.h"
#include "tools/match_generator.h"

namespace fs = std::filesystem;

namespace {

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs this program again in a child process with `mode` and `dir`, so that
// the child's peak resident memory (from wait4) is its own and not inherited
// from the generator that may have run in this process.
Measurement measure(const char* mode, const fs::path& dir, std::size_t workers = 1) {
  const std::string workers_text = std::to_string(workers);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "convert_bench", mode, dir.c_str(), workers_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Measurement m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// The floor: every line of a stream parsed once with simdjson's DOM parser,
// in place in a 1 MiB read buffer that keeps simdjson's padding readable.
bool parse_every_line(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  simdjson::dom::parser parser;
  constexpr std::size_t kBuffer = 1 << 20;
  std::vector<char> buffer(kBuffer + simdjson::SIMDJSON_PADDING);
  std::size_t filled = 0, lines = 0;
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(buffer.data() + filled, 1, kBuffer - filled, file);
    filled += n;
    std::size_t start = 0;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(buffer.data() + start, '\n', filled - start));
      if (newline == nullptr) break;
      std::size_t end = static_cast<std::size_t>(newline - buffer.data());
      if (end > start) {
        ok &= !parser.parse(buffer.data() + start, end - start, false).error();
        ++lines;
      }
      start = end + 1;
    }
    if (n == 0) {
      if (filled > start) {
        ok &= !parser.parse(buffer.data() + start, filled - start, false).error();
        ++lines;
      }
      break;
    }
    std::memmove(buffer.data(), buffer.data() + start, filled - start);
    filled -= start;
  }
  std::fclose(file);
  return ok && lines > 0;
}

std::vector<std::uint64_t> parse_sizes(const std::string& text) {
  std::vector<std::uint64_t> sizes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    sizes.push_back(std::stoull(text.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  return sizes;
}

}  // namespace

bool run_floor(const fs::path& match_dir) {
  return parse_every_line(match_dir / "events.ndjson") && parse_every_line(match_dir / "movement.ndjson");
}

bool run_conversion(const fs::path& match_dir, std::size_t workers) {
  korvane::ConversionOptions options;
  options.movement.workers = workers;
  auto summary = korvane::build_replay_document(match_dir, match_dir / "match.vrf", options);
  if (!summary.ok()) {
    std::fprintf(stderr, "conversion failed: %s\n", summary.error().c_str());
    return false;
  }
  std::error_code ignored;
  fs::remove(summary->output_path, ignored);
  return true;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child-floor") return run_floor(argv[2]) ? 0 : 1;
  if (argc == 4 && std::string(argv[1]) == "--child-convert") {
    return run_conversion(argv[2], std::stoul(argv[3])) ? 0 : 1;
  }
  fs::path dir = fs::temp_directory_path() / "korvane-convert-bench";
  std::uint64_t seed = 1;
  std::vector<std::uint64_t> sizes = {500'000, 2'000'000, 8'000'000};
  int runs = 3;
  std::vector<std::uint64_t> worker_counts = {1, 2, 4, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--seed") seed = std::stoull(argv[i + 1]);
    else if (flag == "--sizes") sizes = parse_sizes(argv[i + 1]);
    else if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    else if (flag == "--workers") worker_counts = parse_sizes(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }

  std::printf("Available cores: %zu (the program's default: %zu movement workers)\n\n", korvane::available_cores(),
              korvane::movement_workers(0));
  std::printf("| movement lines | input MB | floor s | workers | conversion s | MB/s | ratio | peak RSS MiB |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (std::uint64_t size : sizes) {
    fs::path match_dir = dir / std::to_string(size);
    fs::path vrf = match_dir / "match.vrf";
    if (!fs::exists(match_dir / "movement.ndjson")) {
      korvane::MatchSpec spec;
      spec.seed = seed;
      spec.rounds = 24;
      spec.movement_lines = size;
      spec.event_lines = 300'000;
      auto generated = korvane::generate_match(spec, match_dir, vrf);
      if (!generated.ok()) {
        std::fprintf(stderr, "generating failed: %s\n", generated.error().c_str());
        return 1;
      }
    }
    double input_mb = (fs::file_size(match_dir / "events.ndjson") + fs::file_size(match_dir / "movement.ndjson")) / 1e6;

    // Runs alternate between the floor and every worker count, so that a
    // burst of load from elsewhere hits them alike; each keeps its best time.
    Measurement floor{1e9, 0, true};
    std::vector<Measurement> conversions(worker_counts.size(), Measurement{1e9, 0, true});
    for (int run = 0; run < runs; ++run) {
      Measurement f = measure("--child-floor", match_dir);
      if (!f.ok) {
        std::fprintf(stderr, "floor failed\n");
        return 1;
      }
      if (f.seconds < floor.seconds) floor = f;
      for (std::size_t i = 0; i < worker_counts.size(); ++i) {
        Measurement c = measure("--child-convert", match_dir, worker_counts[i]);
        if (!c.ok) return 1;
        conversions[i].seconds = std::min(conversions[i].seconds, c.seconds);
        conversions[i].peak_kib = std::max(conversions[i].peak_kib, c.peak_kib);
      }
    }
    for (std::size_t i = 0; i < worker_counts.size(); ++i) {
      const Measurement& c = conversions[i];
      std::printf("| %llu | %.0f | %.3f | %llu | %.3f | %.0f | %.2f | %.1f |\n", static_cast<unsigned long long>(size),
                  input_mb, floor.seconds, static_cast<unsigned long long>(worker_counts[i]), c.seconds,
                  input_mb / c.seconds, c.seconds / floor.seconds, c.peak_kib / 1024.0);
    }
    std::fflush(stdout);
  }
  return 0;
}
