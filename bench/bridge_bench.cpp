// Measures the replay hand-off's loopback bridge as the browser meets it:
// how fast a large document reaches a client, and how long an arriving
// connection waits before its answer starts. Each bridge is opened through
// the real hand-off (document read from a file and checked), with "true" in
// place of the browser launcher.
//
//   bridge_bench [document MiB, default 256] [connections, default 50]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "main/replay_handoff.h"
#include "platform/loopback_socket.h"
#include "support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSite = "https://site.example";
// A launcher that opens nothing and succeeds.
constexpr std::string_view kLauncher = "true";
// Runs of the throughput measurement; the median and the best are shown.
constexpr int kThroughputRuns = 5;
// The client's read size: large, so that the client is not what is measured.
constexpr std::size_t kClientReadBytes = 4 << 20;
// Connections arrive at spread-out moments of the bridge's poll interval.
constexpr int kMaxArrivalGapMs = 45;

struct Bridge {
  std::uint16_t port = 0;
  std::string token;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Hands `path` off and reads the bridge's port and token from the page address.
Bridge hand_off(const std::filesystem::path& path) {
  auto address = korvane::open_replay_in_browser(path.string(), std::string(kSite), kLauncher);
  if (!address.ok()) fail("hand-off failed: " + address.error());
  std::size_t port_at = address->find("desktopBridge=") + 14;
  std::size_t token_at = address->find("desktopToken=") + 13;
  return {static_cast<std::uint16_t>(std::stoi(address->substr(port_at))), address->substr(token_at, 48)};
}

std::string request(std::string_view method, const Bridge& bridge) {
  return std::string(method) + " /replay/" + bridge.token + " HTTP/1.1\r\nOrigin: " + std::string(kSite) + "\r\n\r\n";
}

// Fetches the document and counts the bytes without keeping them.
std::size_t fetch_counting(const Bridge& bridge) {
  korvane::test::LoopbackClient client(bridge.port);
  client.send_all(request("GET", bridge));
  std::vector<char> buffer(kClientReadBytes);
  std::size_t total = 0;
  for (;;) {
    ssize_t got = ::recv(client.descriptor(), buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// A JSON document of exactly `bytes` bytes: one long string in an array.
void write_document(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "[\"" << std::string(bytes - 4, 'r') << "\"]";
}

void measure_throughput(const std::filesystem::path& dir, std::size_t document_bytes) {
  const std::filesystem::path path = dir / "large.pelliwin-replay.json";
  write_document(path, document_bytes);
  std::vector<double> rates;
  for (int run = 0; run < kThroughputRuns; ++run) {
    Bridge bridge = hand_off(path);
    Clock::time_point start = Clock::now();
    std::size_t received = fetch_counting(bridge);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (received < document_bytes) fail("short answer: " + std::to_string(received) + " bytes");
    rates.push_back(static_cast<double>(document_bytes) / 1e9 / seconds);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("document of %zu MiB, request to last byte: median %.2f GB/s, best %.2f GB/s over %d runs "
              "(target >= 1 GB/s)\n",
              document_bytes >> 20, rates[rates.size() / 2], rates.back(), kThroughputRuns);
}

// Opens `connections` connections to `port` at spread-out moments, each
// sending `request`, and prints how long each waited for its answer to start.
void measure_waits(const char* what, std::uint16_t port, const std::string& request, int connections) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> gap(0, kMaxArrivalGapMs);
  std::vector<double> waits;
  for (int i = 0; i < connections; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    Clock::time_point start = Clock::now();
    korvane::test::LoopbackClient client(port);
    client.send_all(request);
    char first = 0;
    if (::recv(client.descriptor(), &first, 1, 0) != 1) fail("no answer");
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    client.read_to_end();
  }
  std::sort(waits.begin(), waits.end());
  std::printf("%s, connect() to answer start over %d connections: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              what, connections, waits[waits.size() / 2], waits[waits.size() * 95 / 100], waits.back());
}

void measure_answer_start(const std::filesystem::path& dir, int connections) {
  const std::filesystem::path path = dir / "small.pelliwin-replay.json";
  write_document(path, 64);
  Bridge bridge = hand_off(path);
  // Preflights leave the bridge listening for the next connection.
  measure_waits("bridge (target <= 5 ms)", bridge.port, request("OPTIONS", bridge), connections);
  fetch_counting(bridge);  // delivers the document, which ends the bridge
}

// The same measurement against a plain blocking accept loop that answers at
// once: what this machine's loopback and scheduler cost by themselves.
void measure_baseline(int connections) {
  std::error_code error;
  korvane::Socket listener = korvane::listen_on_loopback(error);
  if (error) fail("cannot listen: " + error.message());
  const std::uint16_t port = korvane::local_port(listener, error);
  std::thread server([&listener, connections] {
    for (int i = 0; i < connections; ++i) {
      std::error_code accept_error;
      korvane::Socket connection = korvane::accept_connection(listener, accept_error);
      char buffer[512];
      (void)::recv(connection.descriptor(), buffer, sizeof buffer, 0);
      const std::string_view answer = "HTTP/1.1 204 No Content\r\n\r\n";
      (void)::send(connection.descriptor(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
  measure_waits("baseline blocking accept", port, "OPTIONS / HTTP/1.1\r\n\r\n", connections);
  server.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int connections = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 50;
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("cannot make a temporary directory");
  const std::filesystem::path dir = pattern;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  measure_throughput(dir, std::max<std::size_t>(mebibytes, 1) << 20);
  measure_answer_start(dir, connections);
  measure_baseline(connections);
  std::filesystem::remove_all(dir);
}
