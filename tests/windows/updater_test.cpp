// The updater's whole way on Windows, through the page's calls: check,
// download, signature check, and the install step of the Windows side, which
// starts the verified installer (the stand-in launch_sink.exe) and ends the
// process with 0. The update host is scripted in memory: wine's chain engine
// trusts only the host's own authorities, so a loopback HTTPS host cannot
// be trusted here, and the updater speaks nothing but HTTPS.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/plugins/windows_plugins.hpp"
#include "plugin_rig.hpp"
#include "signing.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kManifestUrl[] = "https://updates.vark.test/timer/latest.json";
// This URL has to match the manifest's "url" field for the host to serve the package.
constexpr char kPackageUrl[] = "https://updates.vark.test/timer/1.0.3/vark-timer-setup.exe";

// A missing or empty file yields an empty string; sink_report relies on this while it waits.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An update host in memory: a fixed body per URL, handed to the receiver in
// pieces as a network would.
class ScriptedHost final : public http::ClientFactory {
 public:
  // Serving a URL again replaces its body; the refusal cases use this.
  void serve(const std::string& url, std::string body) {
    const std::lock_guard lock(mutex_);
    bodies_[url] = std::move(body);
  }
  std::vector<std::string> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  // Every client built shares this host, its bodies and its request log.
  Result<std::unique_ptr<http::Client>, std::string> build(const http::ClientSettings&) override {
    return std::unique_ptr<http::Client>(std::make_unique<Client>(*this));
  }

 private:
  class Client final : public http::Client {
   public:
    explicit Client(ScriptedHost& host) : host_(host) {}
    http::SendResult send(const http::Request& request) override {
      std::string body;
      {
        const std::lock_guard lock(host_.mutex_);
        // Each URL is logged, including unknown ones, so the test can assert on the exact sequence
        // of requests.
        host_.asked_.push_back(request.url);
        const auto it = host_.bodies_.find(request.url);
        if (it == host_.bodies_.end()) return http::Reply{404, {}, "not here", true};
        // The body is copied and the lock released before streaming, so on_body runs without
        // holding the mutex.
        body = it->second;
      }
      if (!request.on_body) return http::Reply{200, {}, body, true};
      // The body goes out in 16 KiB pieces: 40000 bytes arrive as 16384, 16384 and 7232, each with
      // status 200 and the total size.
      for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
        if (!request.on_body(200, body.size(), std::string_view(body).substr(at, 16 * 1024))) {
          // A receiver that returns false ends the transfer as a transport failure.
          return make_err(http::TransportFailure{"the receiver stopped the transfer", {}});
        }
      }
      // When the body has been streamed, the reply's own body is empty.
      return http::Reply{200, {}, "", true};
    }

   private:
    ScriptedHost& host_;
  };

  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> asked_;
};

class WindowsUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the directories apart, and remove_all clears anything left
    // by an earlier run.
    dir_ = fs::temp_directory_path() / ("vark-updater-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "downloads");
    sink_file_ = dir_ / "sink.txt";
    // The launched program writes its report to the file this variable names; sink_report reads
    // that file.
    SetEnvironmentVariableW(L"VARK_SINK_FILE", sink_file_.wstring().c_str());
    // The package bytes are those of launch_sink.exe, which sits next to the test executable.
    const fs::path sink = fs::path(win::current_executable()).parent_path() / L"launch_sink.exe";
    installer_bytes_ = read_file(sink);
    ASSERT_FALSE(installer_bytes_.empty());
    installer_ = std::make_unique<win::InstallerLauncher>(dir_ / "downloads");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The single platform entry is keyed by the launcher's target, and its signature is the
  // signature file's contents in base64.
  json manifest(const std::string& signature_file) const {
    return {{"version", "1.0.3"},
            {"notes", "Sneller boeken"},
            {"pub_date", "2026-12-01T09:30:00Z"},
            {"platforms",
             {{installer_->target(),
               {{"url", kPackageUrl}, {"signature", plugins::base64_encode(as_bytes(signature_file))}}}}}};
  }

  // The rig keeps pointers to `host_` and `installer_`, so the fixture must outlive every rig a
  // test makes.
  std::unique_ptr<PluginRig> rig() {
    auto config = *shell::load_app_config();
    config.updater_endpoints = {kManifestUrl};
    config.updater_pubkey = key_.public_key_config();
    return std::make_unique<PluginRig>(config, &host_, installer_.get());
  }

  // Signed as the release recipe signs: for this version and this platform.
  std::string release_signature(const std::string& bytes, const std::string& platform = "") const {
    // The signature covers the version and the platform, so a signature for another platform must
    // not verify for this one.
    return key_.sign_release(bytes, "1.0.3", platform.empty() ? installer_->target() : platform);
  }

  // A successful check resolves to a JSON object whose "rid" is passed to download_and_install
  // along with the progress channel; if the reply is not an object, the check's answer is returned
  // instead.
  RecordingCall::Answer check_and_install(PluginRig& r) {
    auto found = r.call("plugin:updater|check");
    EXPECT_TRUE(found.resolved) << found.text;
    const json reply = json::parse(found.text, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << found.text;
    if (!reply.is_object()) return found;
    return r.call("plugin:updater|download_and_install",
                  {{"rid", reply["rid"]}, {"onEvent", "update-progress:1"}});
  }

  // The stand-in installer's report once it wrote a line (or what there is after 10 s).
  std::string sink_report() const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      text = read_file(sink_file_);
      if (text.find('\n') != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }

  fs::path dir_;
  fs::path sink_file_;
  std::string installer_bytes_;
  TestKey key_;
  ScriptedHost host_;
  std::unique_ptr<win::InstallerLauncher> installer_;
};

TEST_F(WindowsUpdater, AVerifiedInstallerIsStartedAndTheProcessEndsWithZero) {
  host_.serve(kManifestUrl, manifest(release_signature(installer_bytes_)).dump());
  host_.serve(kPackageUrl, installer_bytes_);
  auto r = rig();
  const auto installed = check_and_install(*r);
  ASSERT_TRUE(installed.resolved) << installed.text;
  EXPECT_EQ(installed.text, "null");
  // After install, the exit code appears through the shell's main thread, which is run for up to 5
  // s.
  ASSERT_TRUE(r->fakes.main_thread.run_until([&] { return r->shell.exit_code.has_value(); }, 5s));
  EXPECT_EQ(r->shell.exit_code, 0);
  EXPECT_EQ(sink_report(), "started\n") << "the installer did not run";
  // Exactly two requests in this order: the manifest, then the package.
  EXPECT_EQ(host_.asked(), (std::vector<std::string>{kManifestUrl, kPackageUrl}));

  const auto& events = r->shell.emitted;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(json::parse(events.front().payload),
            (json{{"event", "Started"}, {"content_length", installer_bytes_.size()}}));
  EXPECT_EQ(json::parse(events.back().payload), (json{{"event", "Finished"}}));
}

TEST_F(WindowsUpdater, APackageThatFailsItsSignatureIsNeitherWrittenNorStarted) {
  std::string tampered = installer_bytes_;
  // Flips the lowest bit of the middle byte, so the size is unchanged but the signature no longer
  // matches.
  tampered[tampered.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::string signature;
    std::string package;
  } cases[] = {
      {"changed after signing", release_signature(installer_bytes_), tampered},
      {"signed by another key", TestKey().sign_release(installer_bytes_, "1.0.3", installer_->target()),
       installer_bytes_},
      {"the Linux package's signature", release_signature(installer_bytes_, "linux-x86_64"),
       installer_bytes_},
  };
  // Each case uses a new rig against the same host with replaced bodies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.serve(kManifestUrl, manifest(c.signature).dump());
    host_.serve(kPackageUrl, c.package);
    auto r = rig();
    const auto refused = check_and_install(*r);
    EXPECT_FALSE(refused.resolved) << refused.text;
    EXPECT_FALSE(r->shell.exit_code.has_value());
    // A refused package leaves the downloads directory empty.
    EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  }
  // Gives a wrongly launched process 200 ms to write before the check that the sink file does not
  // exist.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(sink_file_)) << "an unverified installer ran";
}

}  // namespace
}  // namespace vark
