// The command-line driver as a user runs it: a separate process against the
// fake service program, in both its one-call and its line-per-call form.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Passed to posix_spawn so the fake service inherits this process's environment.
extern char** environ;

namespace {

using Json = nlohmann::json;

// The fake service program, started for one test and stopped by its pid.
class FakeServiceProcess {
 public:
  // Spawns the fake service with --demo, its standard output on a pipe, and takes the first line
  // it prints as the base URL. If pipe or posix_spawn fails, base_url stays empty, and the tests
  // assert against that.
  FakeServiceProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end and the read end is closed, so
    // only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(FAKE_SERVICE_PATH), const_cast<char*>("--demo"), nullptr};
    if (posix_spawn(&pid_, FAKE_SERVICE_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end. Otherwise read would never see end-of-file if the
    // child died before printing a newline, or if the spawn failed.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    base_url_ = line;
  }
  // Stops the service with SIGTERM and reaps it with waitpid so no zombie remains. This is skipped
  // when the spawn failed and pid_ is -1.
  ~FakeServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  [[nodiscard]] const std::string& base_url() const { return base_url_; }

 private:
  pid_t pid_ = -1;
  std::string base_url_;
};

// The result of one driver run. exit_code stays -1 when the run could not be set up or did not
// exit normally.
struct DriverRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string errors;  // standard error, whole
};

// Same single-quote scheme for the shell: each ' becomes '\''.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs vark-call with the given arguments, feeding `input` on stdin.
DriverRun vark_call(const std::vector<std::string>& args, const std::string& input = "") {
  // Input goes through a temporary file rather than a pipe, so the whole script is in place before
  // the driver starts and stdin ends exactly where it ends.
  char path[] = "/tmp/vark-call-input-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // mkstemp is used here only to reserve a unique name. The descriptor is closed at once, and the
  // shell reopens the path through the 2> redirection.
  char errors_path[] = "/tmp/vark-call-errors-XXXXXX";
  const int errors_fd = mkstemp(errors_path);
  if (errors_fd < 0) return {};
  close(errors_fd);
  // An empty input leaves the file empty, so the driver reads end-of-file at once. A short write
  // returns a default DriverRun with exit_code -1.
  if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    return {};
  close(fd);
  std::string command = shell_quote(VARK_CALL_PATH);
  for (const auto& arg : args) command += " " + shell_quote(arg);
  // Stdin and stderr are redirected to the two temporary files, and stdout is left for popen to
  // read.
  command += " < " + std::string(path) + " 2> " + std::string(errors_path);
  DriverRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string current;
  // Splits stdout at each newline. Text after the last newline is not kept.
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') {
      run.lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The input file is removed only after pclose, once the driver can no longer be reading it.
  unlink(path);
  // Standard error is read only after the process has ended, so the file is complete.
  if (FILE* errors = std::fopen(errors_path, "r")) {
    for (int c = std::fgetc(errors); c != EOF; c = std::fgetc(errors)) run.errors += static_cast<char>(c);
    std::fclose(errors);
  }
  unlink(errors_path);
  return run;
}

// The password is fixed at demo, so the email alone decides whether the fake accepts the login.
std::string login_args(const std::string& base, const std::string& email) {
  return Json{{"baseUrl", base}, {"appUrl", ""}, {"email", email}, {"password", "demo"}}.dump();
}

// One script line in the line-per-call form, {"cmd":...,"args":...}, ending in a newline.
std::string line(const std::string& cmd, const Json& args) {
  return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
}

// Each case is its own process with --memory-store, so nothing carries over between cases. The
// list call that follows a successful login is therefore still not signed in.
TEST(Driver, OneCallPerProcess) {
  FakeServiceProcess service;
  ASSERT_FALSE(service.base_url().empty());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  // Exit code 0 is a reply and 1 is a rejection by the command. Exit code 2 is a usage error, such
  // as a name that differs only in case from a real one.
  const std::vector<Case> cases = {
      {{"--memory-store", "vark_login", login_args(service.base_url(), "demo@vark.test")},
       0,
       R"({"requires_2fa":false,"preferred_lang":"nl","user_id":"u-demo"})"},
      {{"--memory-store", "vark_login", login_args(service.base_url(), "nobody@vark.test")},
       1,
       "error: ongeldige inloggegevens"},
      {{"--memory-store", "vark_list_projects"},
       1,
       "error: niet ingelogd \xE2\x80\x94 geen token in de keychain"},
      {{"--memory-store", "vark_list_entries_for_date", "{}"},
       1,
       "error: invalid args `date` for command `vark_list_entries_for_date`: command "
       "vark_list_entries_for_date "
       "missing required key date"},
      {{"--memory-store", "vark_is_authenticated", R"({"allowedBaseUrls":[]})"}, 0, "false"},
      {{"--memory-store", "vark_logout"}, 0, "null"},
      {{"--memory-store", "Vark_logout"}, 2, "error: Command Vark_logout not found"},
  };
  // c.args[1] is the command name, which labels any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const DriverRun run = vark_call(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.lines, std::vector<std::string>{c.output});
  }
  // Arguments given as a JSON array rather than an object are a usage error.
  EXPECT_EQ(vark_call({"--memory-store", "vark_logout", "[1]"}).exit_code, 2);
}

// A mistyped name says which name it was and what it could have been.
TEST(Driver, UnknownNamesListTheValidOnes) {
  // Every command the driver knows. The error for a mistyped name must mention each of them.
  const std::vector<std::string> commands = {"vark_login",
                                             "vark_verify_2fa",
                                             "vark_list_projects",
                                             "vark_list_entries_for_date",
                                             "vark_create_time_entry",
                                             "vark_logout",
                                             "vark_is_authenticated"};
  // Standard output carries only the short error line, and the suggestions go to standard error.
  const DriverRun command = vark_call({"--memory-store", "vark_list_project"});
  EXPECT_EQ(command.exit_code, 2) << "an unknown command is a usage error";
  EXPECT_EQ(command.lines, std::vector<std::string>{"error: Command vark_list_project not found"});
  EXPECT_NE(command.errors.find("unknown command vark_list_project;"), std::string::npos) << command.errors;
  for (const auto& name : commands) EXPECT_NE(command.errors.find(name), std::string::npos) << name;

  // An unknown option fails before any command runs: stdout stays empty and stderr names the real
  // option.
  const DriverRun option = vark_call({"--memory", "vark_logout"});
  EXPECT_EQ(option.exit_code, 2);
  EXPECT_TRUE(option.lines.empty());
  EXPECT_NE(option.errors.find("unknown option --memory;"), std::string::npos) << option.errors;
  EXPECT_NE(option.errors.find("--memory-store"), std::string::npos) << option.errors;

  // The help text goes to stdout and exits with 0. A command counts as listed only when it appears
  // as two spaces, the name and a space.
  const DriverRun help = vark_call({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  std::string text;
  for (const auto& line : help.lines) text += line + "\n";
  for (const std::string name : {"allowedBaseUrls", "client_uuid", "rememberDevice", "Secret Service"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  for (const auto& name : commands) EXPECT_NE(text.find("  " + name + " "), std::string::npos) << name;
}

// A script's exit status: 0 when every call got a reply, 1 after a
// rejection, 2 after a line that is no call the driver runs (each line is
// still answered in order).
TEST(Driver, AScriptExitsAsItsWorstLine) {
  struct Case {
    std::string name;
    std::string script;
    int exit_code;
    std::vector<std::string> lines;
  };
  // In a fresh memory store, logout replies null and the project list is rejected, so these serve
  // as a line that succeeds and a line that is rejected.
  const std::string logout = line("vark_logout", Json::object());
  const std::string rejected = line("vark_list_projects", Json::object());
  const std::string not_logged_in = "error: niet ingelogd \xE2\x80\x94 geen token in de keychain";
  // The exit status is the worst over all lines, 2 outranking 1. A bad line does not stop the
  // lines after it from being answered.
  const std::vector<Case> cases = {
      {"replies only", logout + logout, 0, {"null", "null"}},
      {"a rejection", logout + rejected, 1, {"null", not_logged_in}},
      {"an unknown command",
       line("vark_logut", Json::object()) + rejected,
       2,
       {"error: Command vark_logut not found", not_logged_in}},
      {"no JSON object", "[]\n" + logout, 2, {"error: a call must be a JSON object", "null"}},
      {"arguments no object",
       R"({"cmd":"vark_logout","args":[]})" + std::string("\n"),
       2,
       {"error: \"args\" must be a JSON object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With --memory-store and no command, the driver reads one call per line from stdin.
    const DriverRun run = vark_call({"--memory-store"}, c.script);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.lines, c.lines);
  }
}

// Without a keyring on the bus, the failure says what to use instead.
TEST(Driver, AKeyringFailureSuggestsTheMemoryStore) {
  // Points the session bus at a socket path that does not exist, so no keyring can be reached.
  const std::string no_bus = "unix:path=" + testing::TempDir() + "no-such-bus";
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1), 0);
  const DriverRun run = vark_call({"vark_list_projects"});
  // Cleared right after the run so later runs in this process do not inherit the dead address.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  // rfind at position 0 tests only for a prefix.
  EXPECT_EQ(run.lines[0].rfind("error: ", 0), 0u) << run.lines[0];
  EXPECT_NE(run.errors.find("--memory-store keeps the credentials"), std::string::npos) << run.errors;

  const DriverRun memory = vark_call({"--memory-store", "vark_list_projects"});
  // With the memory store no keyring can fail, so the hint must not appear.
  EXPECT_EQ(memory.errors.find("--memory-store"), std::string::npos) << "a hint where no keyring failed";
}

// The pending second-factor login lives in the memory of one driver process, so both sign-in steps
// and the data calls must share one script.
TEST(Driver, TwoStepSignInAndDataFromAScript) {
  FakeServiceProcess service;
  ASSERT_FALSE(service.base_url().empty());
  const std::string base = service.base_url();
  std::string script;
  script += line("vark_login", Json::parse(login_args(base, "twofactor@vark.test")));
  // A wrong code is rejected but keeps the pending login, so the right code on a later line can
  // still succeed.
  script += line("vark_verify_2fa", {{"code", "000000"}, {"rememberDevice", false}});
  // A blank line gets no answer: the script has 11 lines but only 10 replies.
  script += "\n";
  script += line("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", true}});
  // The allowed base is given with a trailing slash and the answer is still true.
  script += line("vark_is_authenticated", {{"allowedBaseUrls", Json::array({base + "/"})}});
  script += line("vark_list_projects", Json::object());
  script += line("vark_create_time_entry", {{"input",
                                             {{"company_id", "c1"},
                                              {"project_id", "p1"},
                                              {"date", "2024-03-05"},
                                              {"hours", 0.5},
                                              {"client_uuid", "drv-1"}}}});
  // The same date as the booking just made, so the list holds exactly that entry.
  script += line("vark_list_entries_for_date", {{"date", "2024-03-05"}});
  // Not JSON: this line is answered with an error and sets the exit status to 2, but the lines
  // after it still run.
  script += "not json\n";
  script += line("vark_logout", Json::object());
  script += line("vark_list_projects", Json::object());

  const DriverRun run = vark_call({"--memory-store"}, script);
  EXPECT_EQ(run.exit_code, 2) << "a line that is no call is a usage error";
  // Ten replies for eleven script lines, because the blank line is skipped.
  ASSERT_EQ(run.lines.size(), 10u) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines[0], R"({"requires_2fa":true,"preferred_lang":null,"user_id":null})");
  EXPECT_EQ(run.lines[1].rfind("error: validatiefout: ", 0), 0u) << run.lines[1];
  EXPECT_EQ(run.lines[2], R"({"requires_2fa":false,"preferred_lang":"en","user_id":"u-2fa"})");
  EXPECT_EQ(run.lines[3], "true");
  const Json projects = Json::parse(run.lines[4]);
  ASSERT_TRUE(projects.is_array());
  EXPECT_FALSE(projects.empty());
  // Every listed project must have a null archived_at.
  for (const auto& project : projects) EXPECT_TRUE(project["archived_at"].is_null());
  const Json entry = Json::parse(run.lines[5]);
  EXPECT_EQ(entry["hours"], 0.5);
  const Json entries = Json::parse(run.lines[6]);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["id"], entry["id"]);
  EXPECT_EQ(run.lines[7], "error: a call must be a JSON object");
  EXPECT_EQ(run.lines[8], "null");
  EXPECT_EQ(run.lines[9], "error: niet ingelogd \xE2\x80\x94 geen token in de keychain");
}

}  // namespace
