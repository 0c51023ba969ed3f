// The five service commands (sign-in, second factor, the two lists and the
// booking): the frame that reads a call's arguments, runs the command's body
// as a task and answers the call exactly once, with the reply's compact JSON
// or with one error text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth_flow_slot.hpp"
#include "lib/command_call.hpp"
#include "lib/runtime.hpp"
#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark {

class KeychainCache;
struct Project;    // vark/records.hpp
struct TimeEntry;  // vark/records.hpp

struct ServiceContext {
  Runtime& runtime;
  http::ClientFactory& http;
  KeychainCache& keychain;
  AuthFlowSlot& auth_flows;
};

// True for the five names, compared byte for byte.
bool is_service_command(std::string_view name);

// Starts the call's task on ctx.runtime and returns at once; the task answers
// the call. ctx's referents must outlive the task (the runtime joins first
// when they are torn down in reverse order of creation).
void spawn_service_command(ServiceContext& ctx, CallPtr call);

// What a call ends with: the reply's JSON text, or the rejection text.
using CommandOutcome = Result<std::string, std::string>;

// One call's whole work on the calling thread: argument reading, the body and
// the reply writing. The task of spawn_service_command is this plus the
// answer; tests and the command-line driver call it directly.
CommandOutcome run_service_command(ServiceContext& ctx, std::string_view command, const nlohmann::json& args);

// The reply of both login commands.
struct LoginOutcome {
  bool requires_2fa = false;
  std::optional<std::string> preferred_lang;
  std::optional<std::string> user_id;
};

// {"requires_2fa":..,"preferred_lang":..,"user_id":..}, compact, absent as null.
std::string serialize_login_outcome(const LoginOutcome& outcome);

// Removes, in place and keeping the order, every project with an archived_at
// (the empty text counts as archived).
void drop_archived(std::vector<Project>& projects);

// The replies as compact JSON arrays / objects of the records.
std::string project_list_reply(std::vector<Project> projects);
std::string entry_list_reply(std::vector<TimeEntry> entries);
std::string entry_reply(TimeEntry entry);

// The one text of a second-factor step without a pending login.
inline constexpr std::string_view kNoPendingLoginText = "Geen actieve login-sessie";

}  // namespace vark
