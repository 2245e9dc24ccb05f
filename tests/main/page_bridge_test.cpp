/*
 * Checks that deliver_page_call gives the page a single answer to a call, whichever way its
 * handler behaves. The function passes the name, the argument text and a reply to the handler as a
 * CommandCall; a handler that returns true owes the answer itself, while false makes the bridge
 * send a not-found rejection. Answers plays the page and records what arrives through its sink.
 * The last test puts the desktop dispatcher behind the same call and checks the JSON text a page
 * would get.
 */
#include "main/page_bridge.h"

#include <gtest/gtest.h>

#include "main/command_dispatcher.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane {
namespace {

// Every answer a page call received.
struct Answers {
  // Guards received, since a command may answer from its own thread. The tests read the vector
  // without the lock, after the answering thread was joined or when the answer was given on their
  // own thread.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> received;

  // The returned function holds a bare pointer to this object, so Answers must outlive the calls
  // that can still reply.
  CommandReply::Sink sink() {
    return [this](bool resolved, std::string json) {
      std::lock_guard lock(mutex);
      received.emplace_back(resolved, std::move(json));
    };
  }
};

TEST(DeliverPageCall, HandlerSeesNameAndArgumentObjectUnchanged) {
  Answers answers;
  std::optional<CommandCall> seen;
  deliver_page_call("desktop_map_asset", R"({"mapFile":"回放.png"})", answers.sink(), [&](CommandCall call) {
    // Moving the call out of the handler keeps its reply usable after deliver_page_call has
    // returned.
    seen.emplace(std::move(call));
    return true;
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "desktop_map_asset");
  ASSERT_TRUE(std::holds_alternative<std::string>(seen->arguments));
  EXPECT_EQ(std::get<std::string>(seen->arguments), R"({"mapFile":"回放.png"})");
  EXPECT_TRUE(answers.received.empty()) << "a handled call is answered by its command, not by the bridge";
  seen->reply.resolve_text("done");
  ASSERT_EQ(answers.received.size(), 1u);
  EXPECT_EQ(answers.received[0], std::make_pair(true, std::string("\"done\"")));
}

TEST(DeliverPageCall, UnhandledNamesAreRejectedWithTheNotFoundText) {
  for (const char* name : {"desktop_unknown", "Desktop_startup_replay", "desktop_startup_replay ", ""}) {
    SCOPED_TRACE(name);
    Answers answers;
    deliver_page_call(name, "{}", answers.sink(), [](CommandCall) { return false; });
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_FALSE(answers.received[0].first);
    // The name is quoted back as received, so the empty name gives two spaces between Command and
    // not.
    EXPECT_EQ(answers.received[0].second, json_string(std::string("Command ") + name + " not found"));
  }
}

TEST(DeliverPageCall, AnswersOnlyOnceWhateverTheHandlerDoes) {
  struct Case {
    const char* what;
    bool answer_in_handler;
    bool handled;
    std::pair<bool, std::string> expected;
  } cases[] = {
      {"handled and answered", true, true, {true, "null"}},
      // A handler that answers and still reports the call as unhandled must
      // not make the page see a second answer.
      {"answered but reported unhandled", true, false, {true, "null"}},
      {"unhandled", false, false, {false, "\"Command desktop_x not found\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answers answers;
    deliver_page_call("desktop_x", "{}", answers.sink(), [&](CommandCall call) {
      if (c.answer_in_handler) call.reply.resolve_null();
      return c.handled;
    });
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0], c.expected);
  }
}

TEST(DeliverPageCall, AsynchronousCommandAnswersLaterFromItsOwnThread) {
  Answers answers;
  std::thread worker;
  deliver_page_call("desktop_pick_replay", "{}", answers.sink(), [&](CommandCall call) {
    worker = std::thread([call = std::move(call)]() mutable { call.reply.reject_text("无法打开本地文件选择器"); });
    return true;
  });
  // Joining first makes sure the answer has arrived and lets the vector be read without the lock.
  worker.join();
  ASSERT_EQ(answers.received.size(), 1u);
  EXPECT_EQ(answers.received[0], std::make_pair(false, json_string("无法打开本地文件选择器")));
}

// The bridge with the program's own dispatcher: what a page sees.
TEST(DeliverPageCall, WithTheDesktopDispatcher) {
  const DesktopRuntime runtime{"https://site.example", HttpClient()};
  const SystemPathResolver paths;
  NoFileDialog dialog;
  TaskPool pool;
  DesktopContext context{runtime, paths, dialog, pool};
  const CommandHandler dispatcher = [&context](CommandCall call) {
    return dispatch_desktop_command(std::move(call), context);
  };
  // Names must match exactly, unknown argument keys are ignored, and a missing required key is a
  // rejection that names both the key and the command.
  struct Case {
    const char* name;
    const char* arguments;
    std::pair<bool, std::string> expected;
  } cases[] = {
      {"desktop_product_url", "{}", {true, "\"https://site.example\""}},
      {"desktop_product_url", R"({"runtime":"ignored"})", {true, "\"https://site.example\""}},
      {"Desktop_product_url", "{}", {false, "\"Command Desktop_product_url not found\""}},
      {"desktop_product_url ", "{}", {false, "\"Command desktop_product_url  not found\""}},
      {"desktop_map_asset", "{}",
       {false, "\"invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset missing "
               "required key mapFile\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
    Answers answers;
    deliver_page_call(c.name, c.arguments, answers.sink(), dispatcher);
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0], c.expected);
  }
}

}  // namespace
}  // namespace korvane
