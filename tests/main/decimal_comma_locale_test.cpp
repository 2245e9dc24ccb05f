// Number reading under a locale with a decimal comma.
//
// The window sets the user's locale at start-up, so every number the program
// reads or writes must mean the same in any locale. This test compiles a small
// locale whose decimal point is a comma into a temporary folder with
// `localedef` and selects it with LOCPATH, then reads numbers in it and in the
// C locale.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "main/json_check.h"
#include "replay_converter/json_values.h"
#include "replay_converter/json_writer.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCommaLocale = "korvane_decimal_comma";

// Every category as in POSIX but numbers: decimal comma, dot grouping.
constexpr const char* kCommaLocaleSource = R"(LC_CTYPE
copy "POSIX"
END LC_CTYPE
LC_COLLATE
copy "POSIX"
END LC_COLLATE
LC_MONETARY
copy "POSIX"
END LC_MONETARY
LC_NUMERIC
decimal_point ","
thousands_sep "."
grouping 3;3
END LC_NUMERIC
LC_TIME
copy "POSIX"
END LC_TIME
LC_MESSAGES
copy "POSIX"
END LC_MESSAGES
)";

class DecimalCommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/korvane-locale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ / "comma.src") << kCommaLocaleSource;
    // localedef warns about the categories the source leaves out; the
    // compiled locale is what counts.
    std::string command = "localedef -i '" + (folder_ / "comma.src").string() + "' '" +
                          (folder_ / kCommaLocale).string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ASSERT_EQ(setenv("LOCPATH", folder_.c_str(), 1), 0);
  }

  static void TearDownTestSuite() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Selects the comma locale for the whole process, as the window does
  // with the user's locale.
  static void use_comma_locale() {
    ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr) << "localedef did not compile the test locale";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // The C library now reads "1.5" only up to the point.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);
  }

  static inline fs::path folder_;
};

// The hand-off's check gives the same verdict in both locales.
TEST_F(DecimalCommaLocale, JsonCheckVerdictDoesNotDependOnTheLocale) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.5", true},
      {"[1.5e400]", true},
      {"-2.5e999", true},
      {"0.5e309", true},
      {"1.5e308", true},
      {"2.5e-400", true},
      {"1,5", false},
      {"[1,5e400]", true},  // two numbers
      {"1.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::setlocale(LC_ALL, "C");
    bool in_c = is_one_json_text(c.text);
    use_comma_locale();
    bool in_comma = is_one_json_text(c.text);
    EXPECT_EQ(in_comma, in_c);
    EXPECT_EQ(in_comma, c.valid);
  }
}

// The stream reader reads the same doubles, on its fast road and on the one
// for lines with numbers the fast parser refuses, and writes them back alike.
TEST_F(DecimalCommaLocale, ReadingAndWritingNumbersDoesNotDependOnTheLocale) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* line;
    double expected;  // the member "v"
    const char* written;
  } cases[] = {
      {R"({"v":1.5})", 1.5, "1.5"},
      {R"({"v":-0.25e1})", -2.5, "-2.5"},
      {R"({"v":1.5,"big":18446744073709551616})", 1.5, "1.5"},
      {R"({"v":12.75e-1,"wide":1e400})", 1.275, "1.275"},
      {R"({"v":1.5e400,"x":0.5})", inf, "null"},
  };
  use_comma_locale();
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto root = parser.parse(c.line);
    ASSERT_TRUE(root.ok()) << root.error();
    std::optional<double> v = member_number(*root, "v");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.expected);
    char text[kJsonNumberCapacity];
    EXPECT_EQ(std::string(text, format_json_double(*v, text)), c.written);
  }
}

}  // namespace
}  // namespace korvane
