/*
 * Maps each of the five command names to a body that reads its arguments through ArgReader, calls
 * the sign-in, list or booking functions, and turns the result into compact JSON text or an error
 * text. spawn_service_command wraps run_service_command in a runtime task that answers the call
 * with resolve or reject. The login and second-factor commands share ctx.auth_flows: a login that
 * needs a second factor parks its flow there, and the verify command takes it back, putting it
 * back again when the code is refused.
 */
#include "lib/service_commands.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "lib/command_args.hpp"
#include "vark/booking.hpp"
#include "vark/json_writer.hpp"
#include "vark/lists.hpp"
#include "vark/login.hpp"
#include "vark/mint.hpp"
#include "vark/records.hpp"

namespace vark {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kLogin = "vark_login";
constexpr std::string_view kVerify2fa = "vark_verify_2fa";
constexpr std::string_view kListProjects = "vark_list_projects";
constexpr std::string_view kListEntries = "vark_list_entries_for_date";
constexpr std::string_view kCreateEntry = "vark_create_time_entry";

// is_service_command scans this list, while run_service_command compares against the same
// constants one by one; a new command has to be added to both.
constexpr std::array<std::string_view, 5> kServiceCommands = {kLogin, kVerify2fa, kListProjects, kListEntries,
                                                              kCreateEntry};

// Starting capacity of each reply string; appending grows it past this when the JSON is longer.
constexpr std::size_t kReplyBufferStart = 128;

CommandOutcome fail(const ApiError& error) { return make_err(api_error_message(error)); }

// An absent text is written as the JSON literal null, a present one as a quoted JSON string.
void append_json_text(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "null";
    return;
  }
  json::append_string(out, *text);
}

// Without a user both texts stay empty and serialize as null; requires_2fa stays false either way.
LoginOutcome outcome_from_user(const std::optional<User>& user) {
  LoginOutcome outcome;
  if (user) {
    outcome.preferred_lang = user->preferred_lang;
    outcome.user_id = user->id;
  }
  return outcome;
}

// The mint, whichever command completed the password or second-factor step;
// the flow is dropped when this returns, whatever the outcome.
CommandOutcome finish_sign_in(ServiceContext& ctx, AuthFlow flow) {
  auto user = mint_token(flow, ctx.keychain);
  if (!user) return fail(user.error());
  return serialize_login_outcome(outcome_from_user(*user));
}

// Arguments are read in order and the first missing or invalid one ends the command with its
// error, so a bad baseUrl is reported before a bad email. A step that needs a second factor parks
// its flow and replies requires_2fa true with null language and id; otherwise the token is minted
// at once.
CommandOutcome login_command(ServiceContext& ctx, const Json& args) {
  const args::ArgReader reader(kLogin, args);
  auto base_url = reader.text("baseUrl");
  if (!base_url) return make_err(std::move(base_url).error());
  auto app_url = reader.text("appUrl");
  if (!app_url) return make_err(std::move(app_url).error());
  auto email = reader.text("email");
  if (!email) return make_err(std::move(email).error());
  auto password = reader.text("password");
  if (!password) return make_err(std::move(password).error());

  auto step = begin_login(ctx.http, *base_url, *app_url, *email, *password);
  if (!step) return fail(step.error());
  if (step->requires_2fa) {
    ctx.auth_flows.put(std::move(step->flow));
    return serialize_login_outcome(LoginOutcome{true, std::nullopt, std::nullopt});
  }
  return finish_sign_in(ctx, std::move(step->flow));
}

CommandOutcome verify_2fa_command(ServiceContext& ctx, const Json& args) {
  const args::ArgReader reader(kVerify2fa, args);
  auto code = reader.text("code");
  if (!code) return make_err(std::move(code).error());
  auto remember_device = reader.flag("rememberDevice");
  if (!remember_device) return make_err(std::move(remember_device).error());

  // With no parked flow the call is rejected with kNoPendingLoginText. A flow that passes the
  // second factor is not put back, because finish_sign_in consumes it.
  std::optional<AuthFlow> flow = ctx.auth_flows.take();
  if (!flow) return make_err(std::string(kNoPendingLoginText));
  if (auto step = submit_second_factor(*flow, *code, *remember_device); !step) {
    // The user may try another code on the same session.
    ctx.auth_flows.put(std::move(*flow));
    return fail(step.error());
  }
  return finish_sign_in(ctx, std::move(*flow));
}

CommandOutcome list_projects_command(ServiceContext& ctx) {
  // Archived projects are removed before the reply is written, so the page only lists the others.
  auto projects = list_projects(ctx.http, ctx.keychain);
  if (!projects) return fail(projects.error());
  drop_archived(*projects);
  return project_list_reply(std::move(projects).value());
}

CommandOutcome list_entries_command(ServiceContext& ctx, const Json& args) {
  const args::ArgReader reader(kListEntries, args);
  auto date = reader.text("date");
  if (!date) return make_err(std::move(date).error());
  auto entries = list_entries_for_date(ctx.http, ctx.keychain, *date);
  if (!entries) return fail(entries.error());
  return entry_list_reply(std::move(entries).value());
}

CommandOutcome create_entry_command(ServiceContext& ctx, const Json& args) {
  // The booking input is read as one value; if reading it fails, the error is returned before any
  // request is made.
  auto input = args::input_argument(kCreateEntry, args);
  if (!input) return make_err(std::move(input).error());
  auto entry = create_time_entry(ctx.http, ctx.keychain, std::move(input).value());
  if (!entry) return fail(entry.error());
  return entry_reply(std::move(entry).value());
}

}  // namespace

bool is_service_command(std::string_view name) {
  for (const std::string_view command : kServiceCommands) {
    if (command == name) return true;
  }
  return false;
}

CommandOutcome run_service_command(ServiceContext& ctx, std::string_view command, const Json& args) {
  if (command == kLogin) return login_command(ctx, args);
  if (command == kVerify2fa) return verify_2fa_command(ctx, args);
  if (command == kListProjects) return list_projects_command(ctx);
  if (command == kListEntries) return list_entries_command(ctx, args);
  if (command == kCreateEntry) return create_entry_command(ctx, args);
  // Any other name is rejected with a text that names it, e.g. "Command foo not found".
  return make_err("Command " + std::string(command) + " not found");
}

void spawn_service_command(ServiceContext& ctx, CallPtr call) {
  // The task holds a copy of ctx, whose members are references, so their referents must outlive
  // it, not the caller's struct; the call is moved in, so the task owns it.
  ctx.runtime.spawn([ctx = ctx, call = std::move(call)]() mutable {
    CommandOutcome outcome = [&]() -> CommandOutcome {
      try {
        return run_service_command(ctx, call->command(), call->args());
      } catch (const std::exception& e) {
        // Nothing in the bodies throws by design; should something still do,
        // the page gets a text rather than a call that never settles.
        return make_err("JSON error: " + std::string(e.what()));
      }
    }();
    // Exactly one of resolve and reject runs for each call, chosen by whether the outcome holds a
    // reply.
    if (outcome) {
      call->resolve(std::move(outcome).value());
    } else {
      call->reject(std::move(outcome).error());
    }
  });
}

// Keys are written by hand in a fixed order; e.g. a login that needs a second factor gives
// {"requires_2fa":true,"preferred_lang":null,"user_id":null}.
std::string serialize_login_outcome(const LoginOutcome& outcome) {
  std::string out;
  out.reserve(kReplyBufferStart);
  out += R"({"requires_2fa":)";
  out += outcome.requires_2fa ? "true" : "false";
  out += R"(,"preferred_lang":)";
  append_json_text(out, outcome.preferred_lang);
  out += R"(,"user_id":)";
  append_json_text(out, outcome.user_id);
  out += '}';
  return out;
}

void drop_archived(std::vector<Project>& projects) {
  // Any archived_at value counts, the empty text included; erase_if keeps the others in their
  // order.
  std::erase_if(projects, [](const Project& project) { return project.archived_at.has_value(); });
}

std::string project_list_reply(std::vector<Project> projects) {
  std::string out;
  out.reserve(kReplyBufferStart);
  write_project_array(projects, out);
  return out;
}

std::string entry_list_reply(std::vector<TimeEntry> entries) {
  std::string out;
  out.reserve(kReplyBufferStart);
  write_entry_array(entries, out);
  return out;
}

std::string entry_reply(TimeEntry entry) {
  std::string out;
  out.reserve(kReplyBufferStart);
  write_entry(entry, out);
  return out;
}

}  // namespace vark
