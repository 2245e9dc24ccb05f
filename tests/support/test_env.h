// Helpers shared by tests that touch the environment and the file system.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_paths.h"

namespace korvane::testing {

// Sets (or, with a null value, unsets) one environment variable and puts the
// previous state back when the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh directory, removed with its content at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary directory";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The lines of a text file, without their "\n".
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A path resolver whose folders all lie under one test directory.
class FixedPaths final : public PathResolver {
 public:
  explicit FixedPaths(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> resource_dir() const override { return root_ / "resources"; }
  std::optional<std::filesystem::path> local_data_dir() const override { return root_ / "local"; }
  std::optional<std::filesystem::path> roaming_data_dir() const override { return root_ / "roaming"; }

 private:
  std::filesystem::path root_;
};

// Clears, for one scope, every setting of the fake sidecar that a
// developer's shell might hold.
struct ClearedFakeSidecarSettings {
  ScopedEnv exports{"FAKE_SIDECAR_EXPORTS", nullptr};
  ScopedEnv standard_output{"FAKE_SIDECAR_STDOUT", nullptr};
  ScopedEnv standard_error{"FAKE_SIDECAR_STDERR", nullptr};
  ScopedEnv noise{"FAKE_SIDECAR_NOISE_BYTES", nullptr};
  ScopedEnv exit_code{"FAKE_SIDECAR_EXIT", nullptr};
  ScopedEnv signal{"FAKE_SIDECAR_SIGNAL", nullptr};
  ScopedEnv args_log{"FAKE_SIDECAR_ARGS_LOG", nullptr};
  ScopedEnv replace_replay{"FAKE_SIDECAR_REPLACE_REPLAY", nullptr};
  ScopedEnv hold{"FAKE_SIDECAR_HOLD", nullptr};
};

// The fake sidecar built beside the tests.
inline std::filesystem::path fake_sidecar_path() {
  return std::filesystem::path(KORVANE_TOOLS_DIR) / "fake_sidecar";
}

}  // namespace korvane::testing
