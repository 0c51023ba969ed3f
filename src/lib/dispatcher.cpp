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
  std::optional<SyncOutcome> outcome;
  if (name == "vark_logout") {
    outcome = vark_logout(ctx.services.keychain);
  } else if (name == "vark_is_authenticated") {
    outcome = vark_is_authenticated(ctx.services.keychain, call->args());
  } else if (name == "hide_window") {
    outcome = hide_window(ctx.shell, ctx.caller);
  } else if (name == "set_popover_height") {
    outcome = set_popover_height(ctx.shell, ctx.caller, ctx.popover, call->args());
  } else if (name == "update_tray") {
    outcome = update_tray(ctx.shell, ctx.icons, call->args());
  } else {
    return false;
  }
  settle(*call, std::move(*outcome));
  call.reset();
  return true;
}

}  // namespace vark
