// The shell's plugin operations the page calls (application facts, start at
// login, the link opener, process control, the updater and its resource
// handles). The caller has already passed the permission check; the OS work
// goes through PluginPlatform, network work runs on the runtime, and answers
// and events reach the page through the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_call.hpp"
#include "lib/config.hpp"
#include "lib/plugins/platform.hpp"
#include "lib/plugins/updater.hpp"
#include "lib/popover.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_port.hpp"
#include "vark/http.hpp"

namespace vark::plugins {

// Found updates held for the page, by resource id. Safe from any thread.
class UpdateHandles {
 public:
  std::uint32_t add(std::shared_ptr<const FoundUpdate> update);
  [[nodiscard]] std::shared_ptr<const FoundUpdate> get(std::uint32_t rid) const;
  // False when no handle has that id.
  bool close(std::uint32_t rid);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<const FoundUpdate>> handles_;
};

// How long after the default browser failed to open an address the page
// may still show it in a window of its own: its fallback follows at once.
inline constexpr std::int64_t kWindowPermitLifetimeMs = 10'000;

// Event names the page may pass for the download's progress.
bool valid_event_name(std::string_view name);

// The page's reply for a found update.
std::string found_update_json(std::uint32_t rid, const FoundUpdate& update);

class PluginHost {
 public:
  // `clock` dates the window permits; read on the main thread only.
  PluginHost(const shell::AppContext& context, PluginPlatform& platform, Runtime& runtime,
             http::ClientFactory& http, PopoverClock& clock);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Takes and answers the call when it names one of the operations offered
  // here; false leaves it with the caller. Main thread.
  bool handle(shell::Shell& shell, CallPtr& call);

  // Whether the page may show `url` in a window of its own: once for each
  // address the default browser has failed to open in the last
  // kWindowPermitLifetimeMs. Main thread.
  bool take_window_permit(std::string_view url);

  // The page asked for a restart; the loop is ending.
  [[nodiscard]] bool restart_requested() const { return restart_requested_; }

  [[nodiscard]] const UpdateHandles& update_handles() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  const shell::AppContext& context_;
  Runtime& runtime_;
  bool restart_requested_ = false;
  // Restart and exit give no reply: their calls stay open until the end.
  std::vector<CallPtr> unanswered_;
};

}  // namespace vark::plugins
