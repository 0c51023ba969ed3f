// vark-call: drives the app's service commands from a shell, through the same
// command frame, HTTP client and credential store as the app.
//
//   vark-call [--memory-store] COMMAND [ARGS_JSON]
//   vark-call [--memory-store] < calls.jsonl
//
// The first form runs one call and prints one line: the reply's JSON, or
// "error: " and the rejection text; the exit status is 0 for a reply and 1
// for a rejection. The second form reads one call per line, a JSON object
// {"cmd":"vark_login","args":{...}}, and answers each on its own line in
// order, all in one process, so a pending second factor carries over from one
// line to the next; it exits 0 when every call got a reply, 1 otherwise.
// A usage error exits 2 in both forms: an unknown option or command,
// arguments that are no JSON object, a line that is no call.
// Line breaks inside a rejection text are printed as \n and \r so that each
// answer stays on one line.
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "keychain/secret_store.hpp"
#include "lib/auth_flow_slot.hpp"
#include "lib/runtime.hpp"
#include "lib/service_commands.hpp"
#include "lib/sync_commands.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/secret/libsecret_store.hpp"

namespace {

using Json = nlohmann::json;
using Outcome = vark::Result<std::string, std::string>;

constexpr std::string_view kUsage =
    "usage: vark-call [--memory-store] COMMAND [ARGS_JSON]\n"
    "       vark-call [--memory-store] < calls   (one {\"cmd\":...,\"args\":{...}} per line)\n"
    "\n"
    "commands and their arguments (ARGS_JSON, default {}):\n"
    "  vark_login              {\"baseUrl\":URL,\"appUrl\":URL,\"email\":TEXT,\"password\":TEXT}\n"
    "  vark_verify_2fa         {\"code\":TEXT,\"rememberDevice\":BOOL}\n"
    "  vark_list_projects      {}\n"
    "  vark_list_entries_for_date {\"date\":\"YYYY-MM-DD\"}\n"
    "  vark_create_time_entry  {\"input\":{\"company_id\":TEXT,\"project_id\":TEXT,\"date\":\"YYYY-MM-DD\",\n"
    "                           \"hours\":NUMBER, optional \"start_time\",\"end_time\",\"description\",\n"
    "                           \"billable\":BOOL,\"client_uuid\":TEXT}}\n"
    "  vark_logout             {}\n"
    "  vark_is_authenticated   {\"allowedBaseUrls\":[URL,...]}\n"
    "\n"
    "options:\n"
    "  --memory-store  keep the credentials in this process only, instead of the\n"
    "                  keyring (the Secret Service on the session bus, which the\n"
    "                  default needs)\n"
    "  --help          this text\n";

constexpr std::string_view kOptions = "--memory-store, --help";

// The commands the driver runs, in the order the usage lists them.
constexpr std::array<std::string_view, 7> kCommands = {"vark_login",
                                                       "vark_verify_2fa",
                                                       "vark_list_projects",
                                                       "vark_list_entries_for_date",
                                                       "vark_create_time_entry",
                                                       "vark_logout",
                                                       "vark_is_authenticated"};

// A call answered through a promise, so the driver can wait for the task.
class PromisedCall final : public vark::CommandCall {
 public:
  PromisedCall(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

  [[nodiscard]] const std::string& command() const override { return command_; }
  [[nodiscard]] const Json& args() const override { return args_; }
  void resolve(std::string json) override { answer_.set_value(Outcome(std::move(json))); }
  void reject(std::string text) override { answer_.set_value(Outcome(vark::make_err(std::move(text)))); }

  std::future<Outcome> answer() { return answer_.get_future(); }

 private:
  std::string command_;
  Json args_;
  std::promise<Outcome> answer_;
};

bool known_command(std::string_view name) {
  return std::find(kCommands.begin(), kCommands.end(), name) != kCommands.end();
}

std::string command_names() {
  std::string names;
  for (const std::string_view name : kCommands) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

struct Driver {
  vark::ServiceContext& ctx;

  Outcome run(const std::string& command, Json args) {
    if (vark::is_service_command(command)) {
      auto call = std::make_unique<PromisedCall>(command, std::move(args));
      auto answer = call->answer();
      vark::spawn_service_command(ctx, std::move(call));
      return answer.get();
    }
    if (command == "vark_logout") return vark::vark_logout(ctx.keychain);
    if (command == "vark_is_authenticated") return vark::vark_is_authenticated(ctx.keychain, args);
    // The rejection is the app's own text; the hint is for the person at
    // the shell and stays off the answer lines.
    std::cerr << "vark-call: unknown command " << command << "; the commands are " << command_names() << '\n';
    return vark::make_err("Command " + command + " not found");
  }
};

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Prints the answers. The person at the shell learns once that a keyring
// is what failed, and what to use where there is none.
struct Printer {
  bool memory_store = false;
  bool keyring_hinted = false;

  bool print(const Outcome& outcome) {
    if (outcome) {
      std::cout << outcome.value() << '\n' << std::flush;
      return true;
    }
    std::cout << "error: " << one_line(outcome.error()) << '\n' << std::flush;
    const std::string& text = outcome.error();
    if (!memory_store && !keyring_hinted &&
        (text.find(vark::kNoStorageAccessPrefix) != std::string::npos ||
         text.find(vark::kPlatformFailurePrefix) != std::string::npos)) {
      keyring_hinted = true;
      std::cerr << "vark-call: the keyring (the Secret Service on the session bus) failed; without one, "
                   "--memory-store keeps the credentials in this process instead\n";
    }
    return false;
  }
};

Outcome parse_args(std::string_view text) {
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return vark::make_err(std::string("the arguments are not JSON"));
  if (!args.is_object()) return vark::make_err(std::string("the arguments must be a JSON object"));
  return args.dump();
}

// `usage_error` is set for a line that is no call the driver knows.
Outcome run_line(Driver& driver, std::string_view line, bool& usage_error) {
  Json call = Json::parse(line, nullptr, false);
  usage_error = true;
  if (call.is_discarded() || !call.is_object())
    return vark::make_err(std::string("a call must be a JSON object"));
  const auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string())
    return vark::make_err(std::string("a call needs \"cmd\" as a string"));
  Json args = Json::object();
  if (const auto found = call.find("args"); found != call.end()) {
    if (!found->is_object()) return vark::make_err(std::string("\"args\" must be a JSON object"));
    args = std::move(*found);
  }
  const std::string name = cmd->get<std::string>();
  usage_error = !known_command(name);
  return driver.run(name, std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the answers, one a line; GLib's messages (the
  // Secret Service client's debug lines under G_MESSAGES_DEBUG among them)
  // go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  bool memory_store = false;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--memory-store") {
      memory_store = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.starts_with("-")) {
      std::cerr << "vark-call: unknown option " << arg << "; the options are " << kOptions << '\n';
      return 2;
    } else {
      break;
    }
  }
  const int rest = argc - first;
  if (rest > 2) {
    std::cerr << "vark-call: one command and at most one argument object\n" << kUsage;
    return 2;
  }

  std::unique_ptr<vark::SecretStore> store;
  if (memory_store) {
    store = std::make_unique<vark::MemorySecretStore>();
  } else {
    store = std::make_unique<vark::LibsecretStore>();
  }
  vark::platform::CurlClientFactory http;
  vark::KeychainCache keychain(*store);
  vark::AuthFlowSlot auth_flows;
  vark::Runtime runtime;
  vark::ServiceContext ctx{runtime, http, keychain, auth_flows};
  Driver driver{ctx};
  Printer printer{.memory_store = memory_store};

  if (rest >= 1) {
    Json args = Json::object();
    if (rest == 2) {
      auto checked = parse_args(argv[first + 1]);
      if (!checked) {
        std::cerr << "vark-call: " << checked.error() << '\n';
        return 2;
      }
      args = Json::parse(checked.value());
    }
    const std::string command = argv[first];
    const bool answered = printer.print(driver.run(command, std::move(args)));
    if (!known_command(command)) return 2;
    return answered ? 0 : 1;
  }

  bool all_resolved = true;
  bool any_usage_error = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    bool usage_error = false;
    all_resolved = printer.print(run_line(driver, line, usage_error)) && all_resolved;
    any_usage_error = any_usage_error || usage_error;
  }
  if (any_usage_error) return 2;
  return all_resolved ? 0 : 1;
}
