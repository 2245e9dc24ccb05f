// The study page's privacy note tells the user how long the loopback channel
// lives; it must name the bridge's real lifetime, not a figure of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "main/replay_bridge.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string read_page(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BridgeLifetimeNotice, TheStudyPageNamesTheBridgesLifetimeInMinutes) {
  using std::chrono::minutes;
  ASSERT_EQ(kBridgeLifetime % minutes(1), std::chrono::milliseconds(0)) << "the note counts whole minutes";
  const std::string clause =
      "通道最长 " + std::to_string(std::chrono::duration_cast<minutes>(kBridgeLifetime).count()) + " 分钟后自动失效";
  const std::string page = read_page(fs::path(KORVANE_UI_DIR) / "index.html");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find(clause), std::string::npos) << "index.html lacks: " << clause;
  // The figure that the bridge does not keep appears nowhere.
  EXPECT_EQ(page.find("两分钟"), std::string::npos);
}

}  // namespace
}  // namespace korvane
