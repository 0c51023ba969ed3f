/*
 * Routes one page command by its exact name: service commands are handed off as tasks, the two
 * credential-store commands are queued on the store lane, and three shell commands are answered at
 * once. Any other name returns false and leaves the call with the caller.
 */
#include "lib/dispatcher.hpp"

#include <utility>

#include "lib/sync_commands.hpp"

namespace vark {

namespace {

void settle(CommandCall& call, SyncOutcome outcome) {
  if (outcome) {
    call.resolve(std::move(outcome).value());
  } else {
    call.reject(std::move(outcome).error());
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool invoke_handler(DispatchContext& ctx, CallPtr& call) {
  const std::string& name = call->command();
  if (is_service_command(name)) {
    spawn_service_command(ctx.services, std::move(call));
    return true;
  }
  if (name == "vark_logout" || name == "vark_is_authenticated") {
    // The call moves into the task, which reads the command again from the moved call because
    // `name` refers into it.
    ctx.store_lane.post([&keychain = ctx.services.keychain, call = std::move(call)]() mutable {
      settle(*call, call->command() == "vark_logout" ? vark_logout(keychain)
                                                     : vark_is_authenticated(keychain, call->args()));
    });
    return true;
  }
  // Set only when one of the three names matches; an unknown name returns before the call is
  // touched.
  std::optional<SyncOutcome> outcome;
  if (name == "hide_window") {
    outcome = hide_window(ctx.shell, ctx.caller);
  } else if (name == "set_popover_height") {
    outcome = set_popover_height(ctx.shell, ctx.caller, ctx.popover, call->args());
  } else if (name == "update_tray") {
    outcome = update_tray(ctx.shell, ctx.icons, call->args());
  } else {
    return false;
  }
  settle(*call, std::move(*outcome));
  // Clearing the caller's pointer marks the call as taken and already answered.
  call.reset();
  return true;
}

}  // namespace vark
