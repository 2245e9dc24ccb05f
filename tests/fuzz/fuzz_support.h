// Shared pieces of the fuzz targets: a scratch folder of the process, where a
// target writes the input as the regular file that a reader opens.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::fuzz {

// Stops the run as a finding: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz target failure: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A folder of this process, removed when the process ends normally.
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/korvane-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make a scratch folder");
    std::filesystem::path made = pattern;
    static const std::filesystem::path* to_remove = new std::filesystem::path(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*to_remove, ignored);
    });
    return made;
  }();
  return folder;
}

// Writes `bytes` as the whole content of the scratch folder's file `name` and
// returns its path.
inline std::filesystem::path write_scratch_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::filesystem::path path = scratch_folder() / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open a scratch file");
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) fail("cannot write a scratch file");
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
  return path;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace korvane::fuzz
