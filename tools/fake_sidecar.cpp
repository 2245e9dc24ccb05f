// Stand-in for the replay parser sidecar, for tests and demo installs.
//
// Takes the real command line
//   export <replay> --output <dir> --profile viewer
// and does what its settings say. A setting comes from the environment, or
// else from a file "fake-sidecar.conf" of KEY=VALUE lines beside this
// executable (lines that are empty or start with "#" are skipped):
//   FAKE_SIDECAR_ARGS_LOG=<file>    write each argument, then the current
//                                   directory, one per line, into <file>
//   FAKE_SIDECAR_EXPORTS=<dir>      copy the files of <dir> into the output
//   FAKE_SIDECAR_REPLACE_REPLAY=<p> replace the replay with a symbolic link
//                                   to <p> (a FIFO, a device), as if it were
//                                   swapped while the parser runs
//   FAKE_SIDECAR_HOLD=<fifo>        open the FIFO <fifo> for reading and read
//                                   it to its end before going on, so that a
//                                   test decides when the run goes on (the
//                                   open returns once the test opens <fifo>
//                                   for writing: the run has begun)
//   FAKE_SIDECAR_NOISE_BYTES=<n>    write n bytes to both streams, taking
//                                   turns, before the texts below
//   FAKE_SIDECAR_STDOUT=<text>      write <text> to standard output
//   FAKE_SIDECAR_STDERR=<text>      write <text> to standard error
//   FAKE_SIDECAR_EXIT=<code>        exit with <code> (default 0)
//   FAKE_SIDECAR_SIGNAL=<number>    instead of exiting, end by that signal,
//                                   as a crashing parser would
// A wrong command line exits with 64; a setting that cannot be carried out
// exits with 70; both say why on standard error.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/app_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageExit = 64;
constexpr int kSoftwareExit = 70;

class Settings {
 public:
  Settings() {
    std::optional<fs::path> dir = korvane::SystemPathResolver().resource_dir();
    if (!dir) return;
    std::ifstream conf(*dir / "fake-sidecar.conf");
    std::string line;
    while (std::getline(conf, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) file_values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }

  // The environment wins over the file.
  std::optional<std::string> get(const char* key) const {
    if (const char* value = std::getenv(key)) return std::string(value);
    if (auto found = file_values_.find(key); found != file_values_.end()) return found->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> file_values_;
};

[[noreturn]] void fail(int code, const std::string& message) {
  std::cerr << "fake_sidecar: " << message << '\n';
  std::exit(code);
}

long long parse_number(const std::string& key, const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    fail(kSoftwareExit, key + " is not a whole number: " + text);
  }
  return value;
}

void log_arguments(const fs::path& log_path, int argc, char** argv) {
  std::ofstream log(log_path, std::ios::binary);
  for (int i = 0; i < argc; ++i) log << argv[i] << '\n';
  log << fs::current_path().native() << '\n';
  if (!log.flush()) fail(kSoftwareExit, "cannot write " + log_path.string());
}

void copy_exports(const fs::path& from, const fs::path& output) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(from, error)) {
    if (!entry.is_regular_file()) continue;
    fs::copy_file(entry.path(), output / entry.path().filename(), fs::copy_options::overwrite_existing, error);
    if (error) break;
  }
  if (error) fail(kSoftwareExit, "cannot copy exports from " + from.string() + ": " + error.message());
}

// Puts a link to `target` in the replay's place in one step.
void replace_replay(const fs::path& replay, const fs::path& target) {
  const fs::path link = replay.native() + ".swap";
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(target, link, error);
  if (!error) fs::rename(link, replay, error);
  if (error) fail(kSoftwareExit, "cannot replace " + replay.string() + ": " + error.message());
}

// Waits until the writer of the FIFO at `path` closes it.
void hold_on(const fs::path& path) {
  std::ifstream fifo(path, std::ios::binary);
  if (!fifo) fail(kSoftwareExit, "cannot open " + path.string());
  fifo.ignore(std::numeric_limits<std::streamsize>::max());
}

// Takes turns between the two streams in small blocks, so a reader that
// drains only one of them blocks this program for good.
void write_noise(long long bytes) {
  const std::string block(4096, 'n');
  for (long long left = bytes; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    std::fwrite(block.data(), 1, size, stdout);
    std::fflush(stdout);
    std::fwrite(block.data(), 1, size, stderr);
    left -= static_cast<long long>(size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || std::string_view(argv[1]) != "export" || std::string_view(argv[3]) != "--output" ||
      std::string_view(argv[5]) != "--profile" || std::string_view(argv[6]) != "viewer") {
    fail(kUsageExit, "usage: fake_sidecar export <replay> --output <dir> --profile viewer");
  }
  const fs::path output = argv[4];
  const Settings settings;

  if (auto log = settings.get("FAKE_SIDECAR_ARGS_LOG")) log_arguments(*log, argc, argv);
  if (auto exports = settings.get("FAKE_SIDECAR_EXPORTS")) copy_exports(*exports, output);
  if (auto target = settings.get("FAKE_SIDECAR_REPLACE_REPLAY")) replace_replay(argv[2], *target);
  if (auto fifo = settings.get("FAKE_SIDECAR_HOLD")) hold_on(*fifo);
  if (auto noise = settings.get("FAKE_SIDECAR_NOISE_BYTES")) {
    write_noise(parse_number("FAKE_SIDECAR_NOISE_BYTES", *noise));
  }
  if (auto text = settings.get("FAKE_SIDECAR_STDOUT")) std::fwrite(text->data(), 1, text->size(), stdout);
  if (auto text = settings.get("FAKE_SIDECAR_STDERR")) std::fwrite(text->data(), 1, text->size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);

  if (auto signal = settings.get("FAKE_SIDECAR_SIGNAL")) {
    const int number = static_cast<int>(parse_number("FAKE_SIDECAR_SIGNAL", *signal));
    std::signal(number, SIG_DFL);
    std::raise(number);
    fail(kSoftwareExit, "signal " + *signal + " did not end the process");
  }
  const auto exit_setting = settings.get("FAKE_SIDECAR_EXIT");
  return exit_setting ? static_cast<int>(parse_number("FAKE_SIDECAR_EXIT", *exit_setting)) : 0;
}
