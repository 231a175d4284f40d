#include "shell/router.hpp"

#include <gtest/gtest.h>

#include "fixture_assets.hpp"

namespace kestrune::shell {
namespace {

using Outcome = commands::Answer;

// Records what each page was sent.
class RecordingSink : public PageSink {
 public:
  void deliver(const std::string& event, const std::string& json) override {
    // Name and payload are joined by one space, so a single string comparison covers both and the
    // vector keeps the order of delivery.
    got.push_back(event + " " + json);
  }
  std::vector<std::string> got;
};

// Keeps just enough state for is_maximized to follow the toggles. Operations that act are logged
// in ops, but the is_maximized query is not, so the log shows only what was done to the window.
class FakeWindow : public WindowControl {
 public:
  void minimize() override { ops.push_back("minimize"); }
  void toggle_maximize() override {
    maximized = !maximized;
    ops.push_back("toggle");
  }
  void close() override { ops.push_back("close"); }
  void start_dragging() override { ops.push_back("drag"); }
  bool is_maximized() override { return maximized; }
  std::vector<std::string> ops;
  bool maximized = false;
};

// Members are built in the order they are declared, so context_ and hub_ must stay above router_,
// which is given both. The command function writes to invoked_, which is built after router_, so
// it may run only once a call is routed.
class RouterTest : public ::testing::Test {
 protected:
  // The stand-in command layer knows "scan" alone.
  RouterTest()
      : context_(build_app_context(fixture_assets())),
        router_(context_, hub_, [this](commands::Call&& call) {
          // The name is noted before it is judged, so invoked_ also shows names that reached this
          // layer and were turned down. Returning false leaves the reply unused, and the router
          // then answers "not found".
          invoked_.push_back(call.name);
          if (call.name != "scan") return false;
          call.reply.ok("{\"scanned\":true}");
          return true;
        }) {}

  // Wraps the text as JSON arguments; a test that needs a bytes payload uses call_with directly.
  // Passing a router replaces the fixture's own, which has no window.
  Outcome call(std::string name, std::string args = "{}", PageId page = 0,
               std::string window = "main", bool local = true, CallRouter* router = nullptr) {
    return call_with(std::move(name), commands::Arguments::json(std::move(args)), page,
                     std::move(window), local, router);
  }

  // The reply writes to a local variable through a reference, so the answer must arrive before
  // route returns; a handler that replies later cannot be tested with this helper. The name is
  // copied into the call, not moved, because the failure message still needs it.
  Outcome call_with(std::string name, commands::Arguments args, PageId page = 0,
                    std::string window = "main", bool local = true, CallRouter* router = nullptr) {
    std::optional<Outcome> got;
    PageCall c{std::move(window), local, page,
               commands::Call{name, std::move(args),
                              commands::Reply([&](Outcome o) { got = std::move(o); })}};
    (router ? *router : router_).route(std::move(c));
    EXPECT_TRUE(got.has_value()) << name << " was not answered";
    // An unanswered call becomes an error with its own text, so the caller's comparison fails in
    // the ordinary way instead of reading an empty optional.
    return got.value_or(std::unexpected("unanswered"));
  }

  AppContext context_;
  EventHub hub_;
  CallRouter router_;
  std::vector<std::string> invoked_;
};

// Builds the error side of an Outcome. A string given to Outcome directly would be a success
// holding that text, and would not equal a failure with the same words.
Outcome fails(std::string text) {
  return std::unexpected(std::move(text));
}

TEST_F(RouterTest, SystemCommandsGoToTheCommandLayerAfterTheCheck) {
  EXPECT_EQ(call("scan"), Outcome("{\"scanned\":true}"));
  EXPECT_EQ(call("Scan"), fails("Command Scan not found"));
  EXPECT_EQ(call("scan", "{}", 0, "main", false), fails("Command scan not allowed by ACL"));
  // The third call is missing here: it came from a page that is not local and was refused before
  // the command layer saw it. "Scan" passed the check and was turned down only by the layer
  // itself.
  EXPECT_EQ(invoked_, (std::vector<std::string>{"scan", "Scan"}));
}

TEST_F(RouterTest, GrantedPluginCommandsWithoutAHandlerAreNotFound) {
  EXPECT_EQ(call("plugin:app|name"), Outcome("\"Kestrune\""));
  EXPECT_EQ(call("plugin:app|version"), Outcome("\"0.1.0\""));
  EXPECT_EQ(call("plugin:app|identifier"), Outcome("\"com.vornidel.kestrune\""));
  // bundle_type and join are granted but have no handler, so they get "not found". set_title below
  // has no grant and gets the ACL text instead.
  EXPECT_EQ(call("plugin:app|bundle_type"), fails("Command plugin:app|bundle_type not found"));
  EXPECT_EQ(call("plugin:path|join"), fails("Command plugin:path|join not found"));
  // Without a window the frame's operations are not carried.
  EXPECT_EQ(call("plugin:window|minimize"), fails("Command plugin:window|minimize not found"));
  EXPECT_EQ(call("plugin:window|set_title"),
            fails("Command plugin:window|set_title not allowed by ACL"));
  // Plugin names stay out of the command layer even when nothing else handles them.
  EXPECT_TRUE(invoked_.empty());
}

TEST_F(RouterTest, TheWindowsFrameIsCarriedInTheWindow) {
  FakeWindow window;
  // This router has a window but no command function, so "scan" passes the check and then ends as
  // "not found" instead of calling through null.
  CallRouter router(context_, hub_, nullptr, &window);
  const std::string none = "{}";
  EXPECT_EQ(call("plugin:window|is_maximized", none, 0, "main", true, &router), Outcome("false"));
  EXPECT_EQ(call("plugin:window|toggle_maximize", none, 0, "main", true, &router), Outcome("null"));
  EXPECT_EQ(call("plugin:window|is_maximized", none, 0, "main", true, &router), Outcome("true"));
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize", none, 0, "main", true, &router),
            Outcome("null"));
  EXPECT_EQ(call("plugin:window|minimize", none, 0, "main", true, &router), Outcome("null"));
  EXPECT_EQ(call("plugin:window|start_dragging", none, 0, "main", true, &router), Outcome("null"));
  EXPECT_EQ(call("plugin:window|close", none, 0, "other", true, &router),
            fails("Command plugin:window|close not allowed by ACL"));
  EXPECT_EQ(call("plugin:window|close", none, 0, "main", true, &router), Outcome("null"));
  EXPECT_EQ(call("plugin:window|maximize", none, 0, "main", true, &router),
            fails("Command plugin:window|maximize not allowed by ACL"));
  EXPECT_EQ(call("scan", none, 0, "main", true, &router), fails("Command scan not found"));
  // Both toggle commands end in the same operation, so maximized goes false, true, false and
  // "toggle" is logged twice. The single "close" comes from "main"; the refused call from "other"
  // left no trace.
  EXPECT_EQ(window.ops,
            (std::vector<std::string>{"toggle", "toggle", "minimize", "drag", "close"}));
}

TEST_F(RouterTest, EventsReachEachListeningPageInOrder) {
  auto a = std::make_shared<RecordingSink>();
  auto b = std::make_shared<RecordingSink>();
  const PageId pa = hub_.open_page(a);
  const PageId pb = hub_.open_page(b);
  // The answer to listen is the handler number, and it is the same number that unlisten later
  // takes as eventId.
  EXPECT_EQ(call("plugin:event|listen",
                 R"({"event":"scan-progress","target":{"kind":"Any"},"handler":7})", pa),
            Outcome("7"));
  EXPECT_EQ(call("plugin:event|listen",
                 R"({"event":"scan-progress","target":{"kind":"Any"},"handler":8})", pa),
            Outcome("8"));
  // No target is given here, and the listener is registered all the same.
  EXPECT_EQ(
      call("plugin:event|listen", R"({"event":"kestrune://update-progress","handler":1})", pa),
      Outcome("1"));
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"data-updated","handler":2})", pb),
            Outcome("2"));

  hub_.emit("scan-progress", R"({"phase":"discovering","done":0,"total":0})");
  hub_.emit("kestrune://update-progress", R"({"phase":"downloading"})");
  hub_.emit("scan-progress", R"({"phase":"done","done":1,"total":1})");
  hub_.emit("nobody-listens", "null");
  // Two handlers of one page: the page gets the event once and dispatches it.
  EXPECT_EQ(a->got,
            (std::vector<std::string>{R"(scan-progress {"phase":"discovering","done":0,"total":0})",
                                      R"(kestrune://update-progress {"phase":"downloading"})",
                                      R"(scan-progress {"phase":"done","done":1,"total":1})"}));
  // Page b listens only for data-updated, so none of the four events so far concerns it.
  EXPECT_TRUE(b->got.empty());

  EXPECT_EQ(
      call("plugin:event|emit", R"({"event":"data-updated","payload":{ "agents" : [] }})", pa),
      Outcome("null"));
  // The payload was sent with spaces inside it and arrives without them, so it is parsed and
  // written out again rather than passed on as raw text.
  EXPECT_EQ(b->got, (std::vector<std::string>{R"(data-updated {"agents":[]})"}));

  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"scan-progress","eventId":7})", pa),
            Outcome("null"));
  // Handler 8 still listens after 7 is gone, so page a gets this event and its count goes from 3
  // to 4. Once 8 is removed as well, the next event leaves it at 4.
  hub_.emit("scan-progress", "1");
  EXPECT_EQ(a->got.size(), 4u);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"scan-progress","eventId":8})", pa),
            Outcome("null"));
  hub_.emit("scan-progress", "2");
  EXPECT_EQ(a->got.size(), 4u);

  // After the page is closed the hub no longer delivers to it, although the test still holds the
  // sink; b stays at the one event it had.
  hub_.close_page(pb);
  hub_.emit("data-updated", "{}");
  EXPECT_EQ(b->got.size(), 1u);
}

TEST_F(RouterTest, EventArgumentsAreChecked) {
  auto sink = std::make_shared<RecordingSink>();
  const PageId page = hub_.open_page(sink);
  EXPECT_EQ(
      call("plugin:event|listen", R"({"handler":1})", page),
      fails(
          "invalid args `event` for command `listen`: command listen missing required key event"));
  // In the raw string \n is a JSON escape, so the name contains a real line break only after
  // parsing, and it is the parsed name that is checked.
  EXPECT_EQ(
      call("plugin:event|listen", R"({"event":"a\nb","handler":1})", page),
      fails("invalid args `event` for command `listen`: only alphanumeric, '-', '/', ':', '_' "
            "permitted for event names"));
  // A number in quotes is not converted: the handler must be a JSON integer.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"x","handler":"1"})", page),
            fails("invalid args `handler` for command `listen`: invalid type: string \"1\", "
                  "expected i64"));
  // With a bytes payload there are no keys to look up, so the first required key, event, is the
  // one reported.
  EXPECT_EQ(call_with("plugin:event|listen", commands::Arguments::bytes("\x01\x02"), page),
            fails("invalid args `event` for command `listen`: command listen expected a value for "
                  "key event but the IPC call used a bytes payload"));
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"x","handler":1})", 999),
            fails("no page 999 to listen on"));
  // Naming a target that no open page answers to is not an error; the call still gives null.
  EXPECT_EQ(call("plugin:event|emit_to",
                 R"({"target":{"kind":"WebviewWindow","label":"other"},"event":"x"})", page),
            Outcome("null"));
}

}  // namespace
}  // namespace kestrune::shell
