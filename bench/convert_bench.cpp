// Conversion benchmark: wall time, throughput and peak memory of the whole
// conversion body on generated matches of several sampling densities, next to
// the floor: parsing every line of both export streams once with simdjson.
//
//   convert_bench [--dir DIR] [--seed N] [--sizes 500000,2000000,8000000] [--runs 3]
//                 [--workers 1,2,4,8,0,2@2,4@4,0@2,0@4] [--long-lines 16] [--long-line-mib 64]
//
// The conversion runs once per entry of --workers, side by side in the same
// run: "W" is W movement workers on every core (1 is the serial path, 0 the
// program's own choice), "W@C" the same confined to the first C cores of the
// machine (sched_setaffinity), as on a machine of C cores. Each measurement
// runs in a child process of its own, so that its peak resident memory (from
// wait4) is its own. Both read the exports where they lie on disk.
//
// With --long-lines N it measures, instead, the same conversions on a copy of
// each match whose movement stream starts with N lines of --long-line-mib MiB
// (valid JSON that the pass skips), beside the one-worker run: time and peak
// memory must stay within a small factor of it whatever the worker count.

#include <sched.h>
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

// One entry of --workers: the movement workers (0: the program's choice) and
// the cores the child may run on (0: every core of this process).
struct Setting {
  std::size_t workers = 1;
  std::size_t cores = 0;
};

std::string setting_text(const Setting& setting) {
  std::string text = setting.workers == 0 ? "auto" : std::to_string(setting.workers);
  return text + (setting.cores == 0 ? "" : " on " + std::to_string(setting.cores) + " cores");
}

// Confines this process to the first `cores` processors it may run on.
void confine_to_cores(std::size_t cores) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) _exit(126);
  cpu_set_t confined;
  CPU_ZERO(&confined);
  std::size_t taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) {
      CPU_SET(cpu, &confined);
      ++taken;
    }
  }
  if (taken < cores || sched_setaffinity(0, sizeof confined, &confined) != 0) _exit(126);
}

// Runs this program again in a child process with `mode` and `dir`, so that
// the child's peak resident memory (from wait4) is its own and not inherited
// from the generator that may have run in this process.
Measurement measure(const char* mode, const fs::path& dir, Setting setting = {}) {
  const std::string workers_text = std::to_string(setting.workers);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (setting.cores > 0) confine_to_cores(setting.cores);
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

std::vector<Setting> parse_settings(const std::string& text) {
  std::vector<Setting> settings;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    const std::size_t at = item.find('@');
    Setting setting;
    setting.workers = std::stoul(item.substr(0, at));
    if (at != std::string::npos) setting.cores = std::stoul(item.substr(at + 1));
    settings.push_back(setting);
    pos = comma + 1;
  }
  return settings;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A copy of the match in `match_dir` whose movement stream starts with
// `count` lines of `mib` MiB each (without the line end): objects of another
// type with one long string, which the pass parses and skips.
bool write_long_line_match(const fs::path& match_dir, const fs::path& out, std::size_t count, std::size_t mib) {
  std::error_code error;
  fs::create_directories(out, error);
  for (const char* name : {"manifest.json", "events.ndjson", "match.vrf"}) {
    fs::remove(out / name, error);
    fs::create_hard_link(match_dir / name, out / name, error);
    if (error) fs::copy_file(match_dir / name, out / name, error);
    if (error) return false;
  }
  std::ofstream movement(out / "movement.ndjson", std::ios::binary | std::ios::trunc);
  const std::string head = "{\"type\":\"padding\",\"pad\":\"";
  const std::string tail = "\"}\n";
  const std::string pad((mib << 20) - head.size() - (tail.size() - 1), 'p');
  for (std::size_t i = 0; i < count; ++i) movement << head << pad << tail;
  std::ifstream normal(match_dir / "movement.ndjson", std::ios::binary);
  movement << normal.rdbuf();
  return static_cast<bool>(movement);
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

// The conversions of one match, each setting `runs` times in turns with the
// floor (when asked), so that a burst of load from elsewhere hits them alike.
struct Timings {
  std::vector<double> floor;                 // per run
  std::vector<std::vector<double>> seconds;  // per setting, per run
  std::vector<long> peak_kib;                // per setting, the highest
};

bool time_settings(const fs::path& match_dir, const std::vector<Setting>& settings, int runs, bool with_floor,
                   Timings& timings) {
  timings.seconds.assign(settings.size(), {});
  timings.peak_kib.assign(settings.size(), 0);
  for (int run = 0; run < runs; ++run) {
    if (with_floor) {
      Measurement f = measure("--child-floor", match_dir);
      if (!f.ok) {
        std::fprintf(stderr, "floor failed\n");
        return false;
      }
      timings.floor.push_back(f.seconds);
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
      Measurement c = measure("--child-convert", match_dir, settings[i]);
      if (!c.ok) {
        std::fprintf(stderr, "conversion failed: %s\n", setting_text(settings[i]).c_str());
        return false;
      }
      timings.seconds[i].push_back(c.seconds);
      timings.peak_kib[i] = std::max(timings.peak_kib[i], c.peak_kib);
    }
  }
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
  std::vector<Setting> settings = parse_settings("1,2,4,8,0,2@2,4@4,0@2,0@4");
  std::size_t long_lines = 0;
  std::size_t long_line_mib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--seed") seed = std::stoull(argv[i + 1]);
    else if (flag == "--sizes") sizes = parse_sizes(argv[i + 1]);
    else if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    else if (flag == "--workers") settings = parse_settings(argv[i + 1]);
    else if (flag == "--long-lines") long_lines = std::stoul(argv[i + 1]);
    else if (flag == "--long-line-mib") long_line_mib = std::stoul(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }

  std::printf("Available cores: %zu (the program's default: %zu movement workers)\n\n", korvane::available_cores(),
              korvane::movement_workers(0));
  if (long_lines == 0) {
    std::printf("| movement lines | input MB | floor s | workers | conversion s | MB/s | ratio (median of %d) | "
                "peak RSS MiB |\n",
                runs);
    std::printf("|---:|---:|---:|---|---:|---:|---:|---:|\n");
  } else {
    std::printf("| movement lines | input MB | workers | conversion s (best) | median s | time / 1 worker | "
                "peak RSS MiB | RSS / 1 worker |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|---:|\n");
  }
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
    if (long_lines > 0) {
      fs::path long_dir = dir / (std::to_string(size) + "-long-" + std::to_string(long_lines) + "x" +
                                 std::to_string(long_line_mib));
      if (!fs::exists(long_dir / "movement.ndjson") &&
          !write_long_line_match(match_dir, long_dir, long_lines, long_line_mib)) {
        std::fprintf(stderr, "writing the long-line match failed\n");
        return 1;
      }
      match_dir = long_dir;
    }
    double input_mb = (fs::file_size(match_dir / "events.ndjson") + fs::file_size(match_dir / "movement.ndjson")) / 1e6;

    Timings timings;
    if (!time_settings(match_dir, settings, runs, long_lines == 0, timings)) return 1;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const std::vector<double>& seconds = timings.seconds[i];
      const double best = *std::min_element(seconds.begin(), seconds.end());
      // The program's own choice is known here only for every core.
      const std::string name = settings[i].workers == 0 && settings[i].cores == 0
                                   ? "auto (" + std::to_string(korvane::movement_workers(0)) + ")"
                                   : setting_text(settings[i]);
      if (long_lines == 0) {
        // The ratio of each conversion to the floor of the same run; the median of those pairs.
        std::vector<double> ratios;
        for (std::size_t run = 0; run < seconds.size(); ++run) ratios.push_back(seconds[run] / timings.floor[run]);
        std::printf("| %llu | %.0f | %.3f | %s | %.3f | %.0f | %.2f | %.1f |\n", static_cast<unsigned long long>(size),
                    input_mb, *std::min_element(timings.floor.begin(), timings.floor.end()), name.c_str(), best,
                    input_mb / best, median(ratios), timings.peak_kib[i] / 1024.0);
      } else {
        // Against the first setting (the one-worker run, by default first).
        const double base = median(timings.seconds[0]);
        std::printf("| %llu | %.0f | %s | %.3f | %.3f | %.2f | %.1f | %.2f |\n",
                    static_cast<unsigned long long>(size), input_mb, name.c_str(), best, median(seconds),
                    median(seconds) / base, timings.peak_kib[i] / 1024.0,
                    static_cast<double>(timings.peak_kib[i]) / static_cast<double>(timings.peak_kib[0]));
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
