// Replay hand-off benchmark: the JSON check of a 256 MiB document (GB/s) and
// the memory the process holds once the hand-off has returned, when only the
// bridge's copy of the document should remain.
//
//   handoff_bench [document MiB, default 256]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "main/replay_handoff.h"
#include "main/json_check.h"

namespace fs = std::filesystem;

namespace {

// Resident memory of this process in MiB, from /proc/self/statm.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A replay-like document of about `bytes` bytes: rounds of frames.
std::string make_document(std::size_t bytes) {
  std::string text = R"({"schemaVersion":1,"id":"cn13-bench","rounds":[)";
  std::size_t i = 0;
  while (text.size() < bytes) {
    text += i ? "," : "";
    text += R"({"timeMs":)" + std::to_string(i) + R"(,"x":0.)" + std::to_string(100000 + i % 899999) +
            R"(,"y":0.5,"alive":true,"facingDegrees":-87.125})";
    ++i;
  }
  return text + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  fs::path dir = fs::temp_directory_path() / "korvane-handoff-bench";
  fs::create_directories(dir);
  fs::path document = dir / "bench.pelliwin-replay.json";
  {
    std::string text = make_document(mib << 20);
    std::ofstream(document, std::ios::binary) << text;

    // The check alone, as the hand-off runs it.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      bool ok = korvane::is_one_json_text(text);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "the document does not parse\n");
        return 1;
      }
      best = std::min(best, seconds);
    }
    std::printf("JSON check of %zu MiB: %.3f s, %.2f GB/s\n", mib, best, text.size() / best / 1e9);
  }

  double before = resident_mib();
  auto start = std::chrono::steady_clock::now();
  auto opened = korvane::open_replay_in_browser(document.string(), "https://korvane.example", "true");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!opened.ok()) {
    std::fprintf(stderr, "hand-off failed: %s\n", opened.error().c_str());
    return 1;
  }
  double after = resident_mib();
  std::printf("hand-off (read, check, bridge, launcher): %.3f s; resident before %.0f MiB, after %.0f MiB "
              "(held: %.0f MiB for a %zu MiB document)\n",
              seconds, before, after, after - before, mib);
  fs::remove_all(dir);
  std::fflush(stdout);
  // The bridge still waits for its page; the benchmark ends without it.
  std::_Exit(0);
}
