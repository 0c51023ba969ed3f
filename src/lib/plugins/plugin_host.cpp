/*
 * Handles the shell's plugin:* commands: app info, start at login, opening URLs, the updater,
 * resource handles, restart and exit. Quick commands are settled on the calling thread. open_url,
 * update checks and download_and_install run on runtime workers, which send their events and
 * answers back through Shared::on_main; that call keeps the posting order and drops tasks once the
 * host is gone. Found updates are kept in UpdateHandles under numeric ids that the page names
 * later. A failed URL open leaves a short-lived permit that take_window_permit consumes. Restart
 * and exit keep their calls unanswered and stop the shell.
 */
#include "lib/plugins/plugin_host.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "lib/command_args.hpp"

namespace vark::plugins {

namespace {

using nlohmann::json;

// Compact JSON on one line; invalid UTF-8 in a string is replaced instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Accepts only a JSON integer that fits Int; for uint32_t, -1 and 4294967296 both fail with a type
// message naming `expected`, and so does any float.
template <class Int>
args::Arg<Int> integer_arg(const args::ArgReader& reader, std::string_view key, std::string_view expected) {
  auto value = reader.required(key);
  if (!value) return make_err(std::move(value).error());
  const json& v = **value;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(i);
    }
  }
  return make_err(reader.fail(key, args::invalid_type_message(v, expected)));
}

std::string invalid_rid_text(std::uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

// A call shared by the worker that produces the answer and the main-thread
// task that delivers it.
using SharedCall = std::shared_ptr<CommandCall>;

}  // namespace

// Ids are handed out in increasing order under the mutex, so workers and the main thread may add
// at the same time.
std::uint32_t UpdateHandles::add(std::shared_ptr<const FoundUpdate> update) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  handles_.emplace(rid, std::move(update));
  return rid;
}

// Returns a shared pointer, so a download that has begun keeps its update even if close removes
// the id.
std::shared_ptr<const FoundUpdate> UpdateHandles::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(rid);
  return it == handles_.end() ? nullptr : it->second;
}

bool UpdateHandles::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return handles_.erase(rid) == 1;
}

std::size_t UpdateHandles::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

// Accepts 1 to 256 characters drawn from letters, digits, '-', '/', ':' and '_'; "a b" is refused
// for its space.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string found_update_json(std::uint32_t rid, const FoundUpdate& update) {
  json reply = json::object();
  reply["rid"] = rid;
  reply["version"] = update.version;
  reply["current_version"] = update.current_version;
  // A missing date or body is sent as JSON null, not omitted.
  reply["date"] = update.date ? json(*update.date) : json(nullptr);
  reply["body"] = update.body ? json(*update.body) : json(nullptr);
  return dump(reply);
}

// What the workers share with the main thread. It outlives the host while a
// worker still holds it; the shell pointer is cleared when the host goes.
struct PluginHost::Shared : std::enable_shared_from_this<PluginHost::Shared> {
  Shared(PluginPlatform& p, http::ClientFactory& http, UpdaterSettings settings, PopoverClock& c)
      : platform(p), clock(c), updater(http, std::move(settings)) {}

  // Runs task on the main thread with the shell, or not at all once the host
  // is gone. Tasks run in the order posted, so events precede the answer.
  void on_main(std::function<void(shell::Shell&)> task) {
    // The task holds a shared pointer to Shared, so the state outlives the host until the task
    // runs. The shell pointer is read under the mutex when the task runs, by which time the host
    // may have cleared it.
    platform.main_thread.post([self = shared_from_this(), task = std::move(task)] {
      shell::Shell* target = nullptr;
      {
        std::lock_guard lock(self->mutex);
        target = self->shell;
      }
      if (target != nullptr) task(*target);
    });
  }

  void emit(std::string event, std::string payload) {
    on_main([event = std::move(event), payload = std::move(payload)](shell::Shell& s) {
      (void)s.emit(event, payload);
    });
  }

  // As this goes through on_main, an answer produced after the host is gone is dropped.
  void answer(SharedCall call, Result<std::string, std::string> outcome) {
    on_main([call = std::move(call), outcome = std::move(outcome)](shell::Shell&) mutable {
      if (outcome) {
        call->resolve(std::move(outcome).value());
      } else {
        call->reject(std::move(outcome).error());
      }
    });
  }

  // The page's fallback for an address the default browser could not be
  // started for is a window of its own; only such an address may have one,
  // and only while the failure is fresh. Main thread: the clock is read
  // there.
  void permit_window(std::string url) {
    std::lock_guard lock(mutex);
    // At most eight permits are kept; a ninth failure evicts the oldest.
    if (window_permits.size() == kMaxWindowPermits) window_permits.pop_front();
    window_permits.push_back(WindowPermit{std::move(url), clock.now_ms()});
  }

  bool take_window_permit(std::string_view url) {
    std::lock_guard lock(mutex);
    const std::int64_t now = clock.now_ms();
    // A clock that went back cannot tell a permit's age: it lapses too.
    std::erase_if(window_permits, [now](const WindowPermit& permit) {
      // A permit lapses once its age reaches kWindowPermitLifetimeMs; this check runs before the
      // search, so a stale permit is never matched.
      return now < permit.granted_ms || now - permit.granted_ms >= kWindowPermitLifetimeMs;
    });
    const auto it = std::find_if(window_permits.begin(), window_permits.end(),
                                 [url](const WindowPermit& permit) { return permit.url == url; });
    if (it == window_permits.end()) return false;
    // A permit allows one window only; another window for the same address needs another failed
    // open.
    window_permits.erase(it);
    return true;
  }

  static constexpr std::size_t kMaxWindowPermits = 8;

  struct WindowPermit {
    std::string url;
    std::int64_t granted_ms;
  };

  PluginPlatform& platform;
  PopoverClock& clock;  // main thread
  Updater updater;
  UpdateHandles handles;
  std::mutex mutex;
  shell::Shell* shell = nullptr;            // guarded by mutex
  std::deque<WindowPermit> window_permits;  // guarded by mutex
};

PluginHost::PluginHost(const shell::AppContext& context, PluginPlatform& platform, Runtime& runtime,
                       http::ClientFactory& http, PopoverClock& clock)
    : context_(context), runtime_(runtime) {
  const shell::AppConfig& config = context.config();
  UpdaterSettings settings;
  settings.endpoints = config.updater_endpoints;
  settings.pubkey = config.updater_pubkey;
  settings.current_version = config.version.text();
  settings.target = platform.installer.target();
  // The user agent is the package name and the version joined by '/'.
  settings.user_agent = config.package_name + "/" + config.version.text();
  shared_ = std::make_shared<Shared>(platform, http, std::move(settings), clock);
}

bool PluginHost::take_window_permit(std::string_view url) { return shared_->take_window_permit(url); }

// Clears the shell under the mutex, so worker tasks still queued find no shell and skip. Shared
// lives on while any worker holds it.
PluginHost::~PluginHost() {
  std::lock_guard lock(shared_->mutex);
  shared_->shell = nullptr;
}

const UpdateHandles& PluginHost::update_handles() const { return shared_->handles; }

// Records the shell on every call, because worker tasks need it later. Each handled branch does
// one of three things with the call: settles it here, moves it into a worker, or keeps it in
// unanswered_. A name not listed returns false without touching the call.
bool PluginHost::handle(shell::Shell& shell, CallPtr& call) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shell = &shell;
  }
  const std::string& name = call->command();
  const args::ArgReader reader(name, call->args());
  const shell::AppConfig& config = context_.config();
  // Settles on this thread and clears the caller's pointer to show that the call was taken.
  const auto settle = [&call](Result<std::string, std::string> outcome) {
    if (outcome) {
      call->resolve(std::move(outcome).value());
    } else {
      call->reject(std::move(outcome).error());
    }
    call.reset();
  };
  // Commands that return no value answer JSON null on success.
  const auto null_or_error = [](Status status) -> Result<std::string, std::string> {
    if (!status) return make_err(std::move(status).error());
    return std::string("null");
  };
  PluginPlatform& platform = shared_->platform;

  if (name == "plugin:app|version") {
    settle(dump(json(config.version.text())));
  } else if (name == "plugin:app|name") {
    settle(dump(json(config.product_name)));
  } else if (name == "plugin:app|identifier") {
    settle(dump(json(config.identifier)));
  } else if (name == "plugin:autostart|is_enabled") {
    auto enabled = platform.login_item.is_enabled();
    if (!enabled) {
      settle(make_err(std::move(enabled).error()));
    } else {
      settle(std::string(*enabled ? "true" : "false"));
    }
  } else if (name == "plugin:autostart|enable") {
    settle(null_or_error(platform.login_item.enable()));
  } else if (name == "plugin:autostart|disable") {
    settle(null_or_error(platform.login_item.disable()));
  } else if (name == "plugin:opener|open_url") {
    auto url = reader.text("url");
    if (!url) {
      settle(make_err(std::move(url).error()));
    } else if (!context_.opener_allows(*url)) {
      settle(make_err(std::string("Not allowed to open this URL: it is outside the opener scope")));
    } else {
      // Launching may wait for the desktop (D-Bus activation); not on the UI thread.
      runtime_.spawn(
          [shared = shared_, url = std::move(url).value(), call = SharedCall(std::move(call))]() mutable {
            auto opened = shared->platform.opener.open_url(url);
            // Before the page hears of the failure and asks for the window:
            // tasks on the main thread run in the order posted.
            if (!opened) shared->on_main([shared, url](shell::Shell&) { shared->permit_window(url); });
            shared->answer(std::move(call), opened ? Result<std::string, std::string>(std::string("null"))
                                                   : make_err(std::move(opened).error()));
          });
    }
  } else if (name == "plugin:updater|check") {
    runtime_.spawn([shared = shared_, call = SharedCall(std::move(call))]() mutable {
      // check gives an error, no update (answered "null"), or a FoundUpdate that is stored under a
      // new id and described to the page.
      auto found = shared->updater.check();
      if (!found) {
        shared->answer(std::move(call), make_err(std::move(found).error()));
      } else if (!found->has_value()) {
        shared->answer(std::move(call), std::string("null"));
      } else {
        // Held as const and shared, so the handle table and later downloads read the same record.
        auto update = std::make_shared<const FoundUpdate>(std::move(**found));
        const std::uint32_t rid = shared->handles.add(update);
        shared->answer(std::move(call), found_update_json(rid, *update));
      }
    });
  } else if (name == "plugin:updater|download_and_install") {
    // Arguments and the id are all checked here, before spawning, so bad input is rejected without
    // starting a worker.
    auto rid = integer_arg<std::uint32_t>(reader, "rid", "u32");
    if (!rid) {
      settle(make_err(std::move(rid).error()));
      return true;
    }
    auto event = reader.text("onEvent");
    if (!event) {
      settle(make_err(std::move(event).error()));
      return true;
    }
    if (!valid_event_name(*event)) {
      settle(make_err(reader.fail("onEvent", "invalid event name")));
      return true;
    }
    // Takes its own reference to the update; closing the id later does not stop this download.
    auto update = shared_->handles.get(*rid);
    if (!update) {
      settle(make_err(invalid_rid_text(*rid)));
      return true;
    }
    runtime_.spawn([shared = shared_, update = std::move(update), event = std::move(event).value(),
                    call = SharedCall(std::move(call))]() mutable {
      // The callbacks capture by reference; they are only used while download_verified runs inside
      // this task.
      DownloadEvents events;
      events.started = [&](std::optional<std::uint64_t> length) {
        shared->emit(
            event, dump({{"event", "Started"}, {"content_length", length ? json(*length) : json(nullptr)}}));
      };
      events.progress = [&](std::size_t chunk) {
        shared->emit(event, dump({{"event", "Progress"}, {"chunk_length", chunk}}));
      };
      events.finished = [&] { shared->emit(event, dump({{"event", "Finished"}})); };
      // The package's file is gone once this returns, whatever happened, so
      // that a refused package is not left behind when the page hears of it.
      auto installed = [&]() -> Result<InstallOutcome, std::string> {
        // Made before the first byte is fetched. If install is not reached, the file is dropped
        // when this lambda returns.
        auto file = shared->platform.installer.begin_package();
        if (!file) return make_err(std::move(file).error());
        auto verified = shared->updater.download_verified(*update, events, **file);
        if (!verified) return make_err(std::move(verified).error());
        return (*file)->install();
      }();
      if (!installed) {
        shared->answer(std::move(call), make_err(std::move(installed).error()));
        return;
      }
      shared->answer(std::move(call), std::string("null"));
      // The answer was posted first, so in posting order the page is answered before the shell
      // exits.
      if (*installed == InstallOutcome::ExitNow) {
        shared->on_main([](shell::Shell& s) { s.exit(0); });
      }
    });
  } else if (name == "plugin:resources|close") {
    auto rid = integer_arg<std::uint32_t>(reader, "rid", "u32");
    if (!rid) {
      settle(make_err(std::move(rid).error()));
    } else if (!shared_->handles.close(*rid)) {
      settle(make_err(invalid_rid_text(*rid)));
    } else {
      settle(std::string("null"));
    }
  } else if (name == "plugin:process|restart") {
    // The call is kept, not answered, and the shell is asked to exit at once.
    restart_requested_ = true;
    unanswered_.push_back(std::move(call));
    shell.exit(0);
  } else if (name == "plugin:process|exit") {
    // The code must fit an int32_t: 256 is accepted, while 2147483648 is refused before anything
    // exits.
    auto code = integer_arg<std::int32_t>(reader, "code", "i32");
    if (!code) {
      settle(make_err(std::move(code).error()));
    } else {
      unanswered_.push_back(std::move(call));
      shell.exit(*code);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace vark::plugins
