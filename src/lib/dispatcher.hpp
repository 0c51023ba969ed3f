// The dispatcher of the page's ten commands: three answered at once on the
// main thread, the two that ask the credential store answered from the
// store's lane, five service commands started as tasks and forgotten.
#pragma once

#include <string>
#include <string_view>

#include "lib/command_call.hpp"
#include "lib/popover.hpp"
#include "lib/service_commands.hpp"
#include "lib/shell_assets.hpp"
#include "lib/shell_port.hpp"

namespace vark {

class KeychainCache;

struct DispatchContext {
  shell::Shell& shell;
  const shell::Caller& caller;
  ServiceContext& services;
  const shell::AssetTable& icons;
  // Where the window is placed from when the page changes its height.
  const PopoverState& popover;
  // vark_logout and vark_is_authenticated run here, one after another in
  // the order of their calls: the store may not answer for long (a Secret
  // Service that hangs until its time limit), which must not hold up the
  // main loop, the tray and the window.
  SerialLane& store_lane;
};

// True when the name is one of the ten (byte for byte); the call is then
// taken and answered. False leaves the call with the caller.
bool invoke_handler(DispatchContext& ctx, CallPtr& call);

// The shell's answer to a name nobody handles.
std::string command_not_found_text(std::string_view name);

}  // namespace vark
