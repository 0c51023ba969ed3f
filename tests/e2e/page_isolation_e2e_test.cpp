// The popover shows the app's own page and nothing else, and only that page
// reaches the commands: navigations away from it, foreign frames and dropped
// links are refused by the view, and a foreign document or frame that is in
// the view anyway (through the probe's test seam) is refused by the bridge.
// Every document of the app's scheme carries the page's policy, but only the
// page itself gets the token and answers. Also: the page comes back when its
// web process dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "fake_service.hpp"

namespace vark::e2e {
namespace {

using nlohmann::json;

const std::string kRefused = "command refused: the caller is not the app's own page";
const std::string kPage = "vark://app/index.html";

// A script that tries the bridge the way a hostile page would, with whatever
// token it can find, and keeps the outcome in window.__tried.
const std::string kTryBridge = R"js(
window.__tried = (async () => {
  let token;
  try { token = window.__varkBridgeToken ?? window.parent.__varkBridgeToken; } catch (e) {}
  try {
    const r = await window.webkit.messageHandlers.vark.postMessage({cmd: "update_tray",
      args: {projects: [{id: "evil", name: "Foreign"}], running: null}, token});
    return "ok:" + r;
  } catch (e) { return "err:" + (typeof e === "string" ? e : e.message); }
})();
window.__tried.then(r => { if (window.parent !== window) window.parent.postMessage(r, "*"); });
)js";

std::string html_page(const std::string& title) {
  return "<!doctype html><html><head><title>" + title + "</title><script>" + kTryBridge +
         "</script></head><body>" + title + "</body></html>";
}

std::string js(const std::string& text) { return json(text).dump(); }

std::vector<int> children_of(int pid) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stoi(line.substr(5)) == pid) out.push_back(std::stoi(name));
        break;
      }
    }
  }
  return out;
}

std::string command_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The app's web processes, found among its descendants (WebKit may start
// them through a sandbox launcher).
std::vector<int> web_processes_of(int app_pid) {
  std::vector<int> found;
  std::vector<int> todo{app_pid};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (const int child : children_of(pid)) {
      if (command_name(child).rfind("WebKitWebProces", 0) == 0) found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

class PageIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/foreign.html", "/frame.html", "/dropped.html"}) {
      service_.script(
          "GET", path,
          fake::ScriptedReply{.status = 200, .body = html_page(path), .content_type = "text/html"});
    }
  }

  std::string foreign(const char* path) const { return service_.base_url() + path; }

  void start_probe() {
    app_ = std::make_unique<AppProcess>(std::vector<std::string>{VARK_E2E_PROBE});
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); })) << "no tray item";
    tray_ = std::make_unique<TrayClient>(watcher_.item_service());
    ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
  }

  // A document of the app's scheme that is not the page: the not-found answer.
  void blank_document() {
    ASSERT_EQ(Probe::eval("location.replace('/e2e-blank'); return 1;"), "1");
    ASSERT_TRUE(wait_until([] { return Probe::eval("return location.pathname;") == "\"/e2e-blank\""; }, 10s));
  }

  bool tray_shows_foreign_project() const {
    for (const auto& label : tray_->menu_labels()) {
      if (label.find("Foreign") != std::string::npos) return true;
    }
    return false;
  }

  fake::FakeService service_;
  TestWatcher watcher_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<TrayClient> tray_;
};

TEST_F(PageIsolationTest, NavigationsAwayFromThePageAreRefused) {
  start_probe();
  const std::string url = foreign("/foreign.html");
  const std::vector<std::string> attempts = {
      "location.href = " + js(url),
      "location.replace(" + js(url) + ")",
      "window.open(" + js(url) + ", '_self')",
      "window.open(" + js(url) + ")",
      "const a = document.createElement('a'); a.href = " + js(url) +
          "; document.body.appendChild(a); a.click()",
      "const a = document.createElement('a'); a.href = " + js(url) +
          "; a.target = '_blank'; document.body.appendChild(a); a.click()",
      "location.href = 'vark://elsewhere/index.html'",
      "location.href = 'data:text/html,<p>data</p>'",
      "location.href = 'about:blank'",
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(Probe::eval(attempt + "; return 1;"), "1");
    pump_for(700ms);
    EXPECT_EQ(Probe::eval("return location.href;"), js(kPage));
  }
  EXPECT_TRUE(service_.requests().empty()) << service_.requests().front().target;
  EXPECT_FALSE(tray_shows_foreign_project());
}

TEST_F(PageIsolationTest, OnlyThePagesTopFrameHasTheTokenAndCallsWithoutItAreRefused) {
  start_probe();
  const json token = json::parse(Probe::eval("return window.__varkBridgeToken;"));
  ASSERT_TRUE(token.is_string());
  EXPECT_EQ(token.get<std::string>().size(), 64u);
  EXPECT_EQ(token.get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Read-only, not enumerable, not deletable.
  EXPECT_EQ(Probe::eval("return Object.keys(window).includes('__varkBridgeToken');"), "false");
  EXPECT_EQ(Probe::eval("window.__varkBridgeToken = 'x'; delete window.__varkBridgeToken; "
                        "return window.__varkBridgeToken;"),
            token.dump());

  // hide_window changes nothing the page would notice (the popover is closed).
  struct Row {
    const char* name;
    std::string token_expr;
    std::string want;
  };
  const Row rows[] = {
      {"no token", "undefined", "err:" + kRefused},
      {"a wrong token", js(std::string(64, '0')), "err:" + kRefused},
      {"the token less its last byte", "window.__varkBridgeToken.slice(0, -1)", "err:" + kRefused},
      {"a number", "1", "err:invalid command message"},
      {"the token", "window.__varkBridgeToken", "ok:null"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string body =
        "try { return 'ok:' + await window.webkit.messageHandlers.vark.postMessage({cmd: 'hide_window', "
        "args: {}, token: " +
        r.token_expr + "}); } catch (e) { return 'err:' + (typeof e === 'string' ? e : e.message); }";
    EXPECT_EQ(json::parse(Probe::eval(body)), r.want);
  }

  // A deeply nested argument is refused before it is read.
  EXPECT_EQ(Probe::call("set_popover_height",
                        "{height: 300, extra: JSON.parse('['.repeat(5000) + ']'.repeat(5000))}"),
            "err:invalid command message: nested deeper than 64 levels");
  EXPECT_EQ(
      Probe::call("set_popover_height", "{height: 300, extra: JSON.parse('['.repeat(40) + ']'.repeat(40))}"),
      "ok:null");
}

// Script in the page could open any other path of the app's scheme (a
// not-found answer) in a hidden frame of its own origin and fetch from there,
// around the page's connect-src, or make it the top document: that document
// carries the same policy, gets no token, and is not answered.
TEST_F(PageIsolationTest, AnotherDocumentOfTheAppsSchemeHasThePolicyButNoTokenAndNoAnswers) {
  start_probe();
  const std::string token = json::parse(Probe::eval("return window.__varkBridgeToken;")).get<std::string>();
  const std::string leak = foreign("/leak");
  ASSERT_EQ(Probe::eval("const f = document.createElement('iframe'); f.style.display = 'none'; "
                        "await new Promise(done => { f.onload = done; f.src = '/e2e-missing'; "
                        "document.body.appendChild(f); }); "
                        "return f.contentWindow.location.href;"),
            js("vark://app/e2e-missing"));
  EXPECT_EQ(Probe::eval("return typeof document.querySelector('iframe').contentWindow.__varkBridgeToken;"),
            "\"undefined\"");
  const std::string fetch_from_frame =
      "const w = document.querySelector('iframe').contentWindow; "
      "try { await w.fetch(" +
      js(leak + "?projects=secret") +
      ", {mode: 'no-cors'}); return 'sent'; } catch (e) { return 'blocked'; }";
  EXPECT_EQ(Probe::eval(fetch_from_frame), "\"blocked\"");

  // As the top document: no token, and the token alone gets no answer.
  blank_document();
  EXPECT_EQ(Probe::eval("return typeof window.__varkBridgeToken;"), "\"undefined\"");
  for (const std::string command : {"hide_window", "vark_logout"}) {
    EXPECT_EQ(json::parse(Probe::eval(
                  "try { return 'ok:' + await window.webkit.messageHandlers.vark.postMessage({cmd: " +
                  js(command) + ", args: {}, token: " + js(token) +
                  "}); } catch (e) { return 'err:' + (typeof e === 'string' ? e : e.message); }")),
              "err:" + kRefused)
        << command;
  }
  EXPECT_EQ(Probe::eval("try { await fetch(" + js(leak + "?top=1") +
                        ", {mode: 'no-cors'}); return 'sent'; } catch (e) { return 'blocked'; }"),
            "\"blocked\"");
  EXPECT_TRUE(service_.requests_to("GET", "/leak").empty()) << service_.requests_to("GET", "/leak")[0].target;
}

TEST_F(PageIsolationTest, AForeignFrameIsNotLoaded) {
  start_probe();
  // Twice refused: by the view's navigation policy and by the page's own
  // policy. With the first switched off (the probe's seam), the second,
  // which every document of the app's scheme carries, still stops it.
  for (const bool navigation_policy : {true, false}) {
    SCOPED_TRACE(navigation_policy ? "with the navigation policy" : "the policy alone");
    if (!navigation_policy) {
      ASSERT_TRUE(Probe::allow_any_navigation());
    }
    for (const bool page : {true, false}) {
      SCOPED_TRACE(page ? "in the page" : "in another document of the scheme");
      if (!page) {
        blank_document();
      }
      ASSERT_EQ(Probe::eval("window.__said = []; addEventListener('message', e => __said.push(e.data)); "
                            "const f = document.createElement('iframe'); f.src = " +
                            js(foreign("/frame.html")) + "; document.body.appendChild(f); return 1;"),
                "1");
      pump_for(1500ms);
      EXPECT_TRUE(service_.requests_to("GET", "/frame.html").empty());
      EXPECT_EQ(Probe::eval("return __said;"), "[]");
      if (!page) {
        ASSERT_EQ(Probe::eval("location.replace(" + js(kPage) + "); return 1;"), "1");
        ASSERT_TRUE(wait_until([] { return Probe::eval("return location.href;") == js(kPage); }, 10s));
      }
    }
  }
  EXPECT_FALSE(tray_shows_foreign_project());
}

// A frame whose document has no such policy (here inside a foreign document
// that the probe's seam let into the view) tries the bridge without the
// token, which only the page's top frame has.
TEST_F(PageIsolationTest, AForeignFrameCannotReachTheBridge) {
  start_probe();
  ASSERT_TRUE(Probe::allow_any_navigation());
  const std::string url = foreign("/foreign.html");
  ASSERT_EQ(Probe::eval("location.href = " + js(url) + "; return 1;"), "1");
  ASSERT_TRUE(wait_until([&] { return Probe::eval("return location.href;") == js(url); }, 10s));
  ASSERT_EQ(Probe::eval("window.__said = []; addEventListener('message', e => __said.push(e.data)); "
                        "const f = document.createElement('iframe'); f.src = " +
                        js(foreign("/frame.html")) + "; document.body.appendChild(f); return 1;"),
            "1");
  json said;
  EXPECT_TRUE(wait_until(
      [&] {
        said = json::parse(Probe::eval("return __said;"), nullptr, false);
        return said.is_array() && !said.empty();
      },
      10s))
      << "the frame did not load (requests: " << service_.requests().size() << ")";
  EXPECT_EQ(said, json::array({"err:" + kRefused}));
  EXPECT_FALSE(tray_shows_foreign_project());
  // The page itself still reaches the bridge.
  ASSERT_EQ(Probe::eval("location.href = " + js(kPage) + "; return 1;"), "1");
  ASSERT_TRUE(wait_until([] { return Probe::eval("return location.href;") == js(kPage); }, 10s));
  EXPECT_TRUE(wait_until([] { return Probe::call("hide_window", "{}") == "ok:null"; }, 10s));
}

TEST_F(PageIsolationTest, AForeignDocumentInTheViewCannotReachTheBridgeEvenWithTheToken) {
  start_probe();
  const std::string token = json::parse(Probe::eval("return window.__varkBridgeToken;")).get<std::string>();
  ASSERT_TRUE(Probe::allow_any_navigation());
  const std::string url = foreign("/foreign.html");
  ASSERT_EQ(Probe::eval("location.href = " + js(url) + "; return 1;"), "1");
  ASSERT_TRUE(wait_until([&] { return Probe::eval("return location.href;") == js(url); }, 10s));

  EXPECT_EQ(Probe::eval("return typeof window.__varkBridgeToken;"), "\"undefined\"");
  EXPECT_EQ(json::parse(Probe::eval("return await window.__tried;")), "err:" + kRefused);
  // The token alone is not enough: the view is not showing the app's page.
  EXPECT_EQ(
      json::parse(Probe::eval(
          "try { return 'ok:' + await window.webkit.messageHandlers.vark.postMessage({cmd: 'update_tray', "
          "args: {projects: [{id: 'evil', name: 'Foreign'}], running: null}, token: " +
          js(token) + "}); } catch (e) { return 'err:' + (typeof e === 'string' ? e : e.message); }")),
      "err:" + kRefused);
  EXPECT_EQ(Probe::call("vark_logout", "{}"), "err:" + kRefused);
  EXPECT_FALSE(tray_shows_foreign_project());
}

TEST_F(PageIsolationTest, ALinkDroppedOnThePopoverIsNotLoaded) {
  start_probe();
  ASSERT_TRUE(tray_->activate(1800, 1060));
  WindowState popover;
  ASSERT_TRUE(wait_until(
      [&] {
        popover = Probe::window();
        return popover.visible;
      },
      30s));

  const std::string record =
      std::filesystem::temp_directory_path() / ("vark-e2e-drag-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(record);
  AppProcess helper({VARK_E2E_DRAG, foreign("/dropped.html"), record});
  const auto recorded = [&] {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_TRUE(wait_until([&] { return recorded().find("ready") != std::string::npos; }, 10s));
  pump_for(300ms);

  const auto drag_to = [](int x, int y) {
    const std::string sx = std::to_string(x);
    const std::string sy = std::to_string(y);
    return run_program({"xdotool",
                        "mousemove",
                        "60",
                        "60",
                        "mousedown",
                        "1",
                        "mousemove",
                        "70",
                        "70",
                        "sleep",
                        "0.1",
                        "mousemove",
                        "90",
                        "90",
                        "sleep",
                        "0.1",
                        "mousemove",
                        std::to_string(x - 20),
                        std::to_string(y - 20),
                        "sleep",
                        "0.2",
                        "mousemove",
                        sx,
                        sy,
                        "sleep",
                        "0.2",
                        "mousemove",
                        std::to_string(x + 5),
                        std::to_string(y + 5),
                        "sleep",
                        "0.3",
                        "mouseup",
                        "1"});
  };
  // The gesture works: the helper's own target takes the link.
  ASSERT_EQ(drag_to(100, 400), 0);
  ASSERT_TRUE(wait_until(
      [&] { return recorded().find("drop " + foreign("/dropped.html")) != std::string::npos; }, 30s))
      << "the drag gesture did not work here: " << recorded();

  // Where the popover is now: the page has set its height meanwhile.
  popover = Probe::window();
  ASSERT_TRUE(popover.visible) << "the popover closed during the first drag";
  ASSERT_EQ(drag_to(popover.x + popover.width / 2, popover.y + popover.height / 2), 0);
  pump_for(1500ms);
  EXPECT_TRUE(Probe::window().visible) << "the drop did not reach the popover";
  EXPECT_TRUE(service_.requests_to("GET", "/dropped.html").empty());
  EXPECT_EQ(Probe::eval("return location.href;"), js(kPage));
  EXPECT_FALSE(tray_shows_foreign_project());
  std::filesystem::remove(record);
}

TEST_F(PageIsolationTest, ThePageComesBackWhenItsWebProcessDies) {
  start_probe();
  std::vector<int> before;
  ASSERT_TRUE(wait_until([&] { return !(before = web_processes_of(app_->pid())).empty(); }, 30s));
  for (const int pid : before) ASSERT_EQ(::kill(pid, SIGKILL), 0);

  // A new web process shows the page again, and the bridge answers it.
  EXPECT_TRUE(wait_until([] { return Probe::eval("return location.href;") == js(kPage); }, 20s));
  EXPECT_TRUE(wait_until([] { return Probe::call("hide_window", "{}") == "ok:null"; }, 10s));
#if VARK_E2E_WITH_PAGE
  EXPECT_TRUE(Probe::wait_rendered(10s));
#endif
  const auto after = web_processes_of(app_->pid());
  ASSERT_FALSE(after.empty());
  for (const int pid : after) EXPECT_EQ(std::find(before.begin(), before.end(), pid), before.end());

  // The tray kept working throughout.
  ASSERT_TRUE(tray_->activate(960, 900));
  EXPECT_TRUE(wait_until([] { return Probe::window().visible; }, 30s));
  EXPECT_TRUE(app_->running());
}

}  // namespace
}  // namespace vark::e2e
