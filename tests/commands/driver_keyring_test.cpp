// The driver on the real Secret Service (a private keyring): a sign-in in
// one process leaves credentials that the next process uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace {

// Runs a shell command with stdin taken from /dev/null, so the driver cannot wait on input, and
// splits its standard output at each newline. Any text after the last newline is dropped. The exit
// code is set to -1 when the process did not exit normally, for example when a signal killed it.
// If popen fails, the list comes back empty and exit_code is left untouched.
std::vector<std::string> run_lines(const std::string& command, int* exit_code) {
  std::vector<std::string> lines;
  FILE* pipe = popen((command + " </dev/null").c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string current;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  const int status = pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return lines;
}

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each step is a new process without --memory-store. The list call after login can only succeed
// through the credentials that the login left in the keyring. Logout then removes them, so the
// last call fails with exit code 1.
TEST(DriverOnKeyring, CredentialsOutliveTheProcess) {
  vark::fake::FakeService service;
  service.load_demo();
  // Quoted so that the driver's path stays one shell word even if it contains spaces or quotes.
  const std::string call = quoted(VARK_CALL_PATH);
  // The login arguments go out as a single JSON string argument. load_demo gave the fake the
  // account that this email and password open.
  const std::string login = nlohmann::json{
      {"baseUrl", service.base_url()},
      {"appUrl", ""},
      {"email", "demo@vark.test"},
      {"password", "demo"}}.dump();
  int code = -1;
  EXPECT_EQ(run_lines(call + " vark_login " + quoted(login), &code),
            std::vector<std::string>{R"({"requires_2fa":false,"preferred_lang":"nl","user_id":"u-demo"})"});
  EXPECT_EQ(code, 0);

  // The project list depends on the demo data, so only its shape is checked: one line that parses
  // as a JSON array.
  const auto projects = run_lines(call + " vark_list_projects", &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(projects[0]).is_array());

  EXPECT_EQ(run_lines(call + " vark_logout", &code), std::vector<std::string>{"null"});
  // With the keyring entries gone, the same list call is rejected and the driver exits with 1.
  EXPECT_EQ(run_lines(call + " vark_list_projects", &code),
            std::vector<std::string>{"error: niet ingelogd \xE2\x80\x94 geen token in de keychain"});
  EXPECT_EQ(code, 1);
}

// GLib's debug lines (the Secret Service client's among them) never mix
// with the answers on standard output.
TEST(DriverOnKeyring, GlibDebugLinesGoToStandardError) {
  // Standard error is redirected to a file in the test's temporary directory, so it can be read
  // after the process has ended.
  const std::string errors = testing::TempDir() + "vark-call-debug.txt";
  int code = -1;
  // G_MESSAGES_DEBUG=all turns on every GLib debug domain. Standard output must still hold only
  // the reply null.
  EXPECT_EQ(
      run_lines("G_MESSAGES_DEBUG=all " + quoted(VARK_CALL_PATH) + " vark_logout 2>" + quoted(errors), &code),
      std::vector<std::string>{"null"});
  EXPECT_EQ(code, 0);
  std::ifstream in(errors);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Looking for the debug marker proves that debug output really occurred, so the test cannot pass
  // just because nothing was logged.
  EXPECT_NE(logged.find("-DEBUG: "), std::string::npos) << "no debug line was written: " << logged;
  std::remove(errors.c_str());
}

}  // namespace
