// The updater against a loopback HTTPS server whose CA and signing key are
// made by the test: finding an update, refusing bad manifests and bad
// packages (nothing replaced), and installing a good one over a real file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lib/plugins/plugin_host.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/plugins/linux_plugins.hpp"
#include "plugin_rig.hpp"
#include "signing.hpp"
#include "tls_server.hpp"

namespace vark {
namespace {

using namespace vark::testing;
namespace fs = std::filesystem;

// The program the fixture installs as the running executable. `expect_untouched` compares the file
// against it byte for byte after every refused update.
const std::string kOldProgram = "#!/bin/sh\necho 1.0.2\n";
// The padding is one line of 300,000 `#` characters, which sh reads as a comment, so the script
// still only prints 1.0.3. The padding gives the download a length of about 300 KB to report
// progress over.
const std::string kNewProgram = "#!/bin/sh\necho 1.0.3\n" + std::string(300'000, '#') + "\n";

// Reads the whole file in binary, so installed packages can be compared exactly with what was
// served.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This build's key in the manifest's "platforms".
const std::string kTarget = linux_plugins::ExecutableReplacer("").target();

// `signature_file` is the text of a minisign signature file, which the manifest carries
// base64-encoded. A second platform entry sits next to this build's own, so the updater has to
// pick its target out of several.
json manifest(const std::string& version, const std::string& url, const std::string& signature_file) {
  return {{"version", version},
          {"notes", "Sneller boeken"},
          {"pub_date", "2026-12-01T09:30:00Z"},
          {"platforms",
           {{kTarget, {{"url", url}, {"signature", plugins::base64_encode(as_bytes(signature_file))}}},
            {"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "eA=="}}}}}};
}

class Updater : public ::testing::Test {
 protected:
  // The directory name has the pid and a per-fixture counter so that no two fixtures share it. It
  // also has spaces and quotes, so every path below is one that needs quoting. `server_` takes
  // `ca_`'s address; `ca_` is declared earlier, so it already exists here.
  Updater()
      : dir_(fs::temp_directory_path() /
             ("vark updater \"test\" " + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
        server_(&ca_) {
    fs::create_directories(dir_);
    // The CA must be on disk before the HTTP client is made, because the client is pointed at this
    // file.
    ca_.write_ca_pem((dir_ / "ca.pem").string());
    exe_ = dir_ / "vark-timer";
    std::ofstream(exe_, std::ios::binary) << kOldProgram;
    fs::permissions(exe_, fs::perms(0755));
    http_ = std::make_unique<platform::CurlClientFactory>(
        platform::CurlClientFactory::TestTrust{(dir_ / "ca.pem").string()});
    // The replacer works on `exe_`, so installs in these tests overwrite the fixture's own fake
    // program and never the test binary.
    installer_ = std::make_unique<linux_plugins::ExecutableReplacer>(exe_.string());
  }
  ~Updater() override { fs::remove_all(dir_); }

  // Starts from the loaded app configuration and swaps in the one endpoint and the test key. Only
  // packages signed by `key_` can then pass.
  shell::AppConfig config(const std::string& endpoint) {
    auto c = *shell::load_app_config();
    c.updater_endpoints = {endpoint};
    c.updater_pubkey = key_.public_key_config();
    return c;
  }
  // Each rig shares the fixture's HTTP client and replacer. A rig made per case still installs
  // into the same `exe_`.
  std::unique_ptr<PluginRig> rig(const std::string& endpoint) {
    return std::make_unique<PluginRig>(config(endpoint), http_.get(), installer_.get());
  }
  std::string manifest_url() { return server_.url("https", "/timer/latest.json"); }
  // Re-serving replaces the earlier route. Tests change the manifest between checks this way
  // without restarting the server.
  void serve_manifest(const json& m) {
    server_.route("/timer/latest.json", Route{200, m.dump(), "application/json"});
  }
  void serve_package(const std::string& bytes) { server_.route("/pkg/vark-timer", Route{200, bytes}); }
  std::string package_url() { return server_.url("https", "/pkg/vark-timer"); }
  // The release's own signature: for this version and this platform.
  std::string release_signature(const std::string& bytes, const std::string& version = "1.0.3") {
    // Signed with a trusted comment naming this version and `kTarget`. The version-and-platform
    // test shows that the updater refuses a signature whose comment names anything else.
    return key_.sign_release(bytes, version, kTarget);
  }

  // Checks, then downloads and installs the found update; the install's answer.
  RecordingCall::Answer check_and_install(PluginRig& r) {
    // The install only runs after a check that answered with a handle. The handle's rid is passed
    // back with the progress channel.
    auto found = r.call("plugin:updater|check");
    EXPECT_TRUE(found.resolved) << found.text;
    // Parsing without exceptions: an answer of "null" (no update) or an error text is not an
    // object. In that case the check's own answer is returned, so the caller sees why nothing was
    // installed.
    auto reply = json::parse(found.text, nullptr, false);
    if (!reply.is_object()) return found;
    return r.call("plugin:updater|download_and_install",
                  {{"rid", reply["rid"]}, {"onEvent", "update-progress:1"}});
  }

  // Only the program itself is in its directory: no half-written file stays.
  void expect_untouched() {
    // The old bytes must still be in place, and the listing must be exactly these two names. A
    // temporary or half-written file from a failed install would add a third name.
    EXPECT_EQ(read_file(exe_), kOldProgram);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Sorted because `directory_iterator` gives no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ca.pem", "vark-timer"}));
  }

  // Shared by every fixture in the process, so each one gets a fresh directory.
  static inline int counter_ = 0;
  fs::path dir_;
  fs::path exe_;
  ThrowAwayCa ca_;
  TestKey key_;
  LoopbackServer server_;
  // Held by pointer because it is built in the constructor body, after ca.pem exists.
  std::unique_ptr<platform::CurlClientFactory> http_;
  std::unique_ptr<linux_plugins::ExecutableReplacer> installer_;
};

TEST_F(Updater, FindsANewerVersionAndInstallsItWithProgress) {
  serve_manifest(manifest("1.0.3", package_url(), release_signature(kNewProgram)));
  serve_package(kNewProgram);
  auto r = rig(manifest_url());
  // The check alone is called first, to compare its full reply.
  auto found = r->call("plugin:updater|check");
  ASSERT_TRUE(found.resolved) << found.text;
  const json reply = json::parse(found.text);
  // The rid is compared with itself because its value is not fixed. Every other field must match
  // exactly, with no extra ones.
  EXPECT_EQ(reply, (json{{"rid", reply["rid"]},
                         {"version", "1.0.3"},
                         {"current_version", "1.0.2"},
                         {"date", "2026-12-01T09:30:00Z"},
                         {"body", "Sneller boeken"}}));
  EXPECT_TRUE(reply["rid"].is_number_unsigned());

  auto installed = r->call("plugin:updater|download_and_install",
                           {{"rid", reply["rid"]}, {"onEvent", "update-progress:1"}});
  ASSERT_TRUE(installed.resolved) << installed.text;
  EXPECT_EQ(installed.text, "null");
  EXPECT_EQ(read_file(exe_), kNewProgram);
  // The replacement keeps the executable's mode 0755.
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));

  // Started (with the length), pieces adding up to the package, Finished.
  const auto& events = r->shell.emitted;
  // The minimum is Started, at least one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  std::size_t total = 0;
  // The first event must be Started with the full length and the last must be Finished. Every
  // event in between is Progress, and their chunk lengths must add up to exactly the package size.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "update-progress:1");
    const json e = json::parse(events[i].payload);
    if (i == 0) {
      EXPECT_EQ(e, (json{{"event", "Started"}, {"content_length", kNewProgram.size()}}));
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(e, (json{{"event", "Finished"}}));
    } else {
      EXPECT_EQ(e["event"], "Progress");
      total += e["chunk_length"].get<std::size_t>();
    }
  }
  EXPECT_EQ(total, kNewProgram.size());

  // The handle stays until the page releases it, then it is gone.
  EXPECT_EQ(r->call("plugin:resources|close", {{"rid", reply["rid"]}}).text, "null");
  EXPECT_EQ(r->call("plugin:resources|close", {{"rid", reply["rid"]}}).text,
            "resource id " + reply["rid"].dump() + " is invalid");
}

TEST_F(Updater, TheSameOrAnOlderVersionIsNoUpdate) {
  auto r = rig(manifest_url());
  // In semver, 1.0.2-rc.1 is a pre-release and so lower than 1.0.2, and +rebuild is build metadata
  // that does not count in the ordering. None of these is newer than the current 1.0.2.
  for (const std::string version : {"1.0.2", "1.0.1", "0.9.9", "1.0.2-rc.1", "1.0.2+rebuild"}) {
    // No package for this platform either: it is not needed when nothing is newer.
    serve_manifest({{"version", version}, {"platforms", json::object()}});
    auto a = r->call("plugin:updater|check");
    EXPECT_TRUE(a.resolved) << version << ": " << a.text;
    EXPECT_EQ(a.text, "null") << version;
  }
  // A check that finds nothing leaves no handle behind.
  EXPECT_EQ(r->app.plugin_host()->update_handles().size(), 0u);
  // Each check of a newer version gives a handle of its own.
  serve_manifest(manifest("1.1.0", package_url(), release_signature(kNewProgram, "1.1.0")));
  // The same manifest checked twice gives two distinct rids, and both stay open.
  auto first = json::parse(r->call("plugin:updater|check").text);
  auto second = json::parse(r->call("plugin:updater|check").text);
  EXPECT_NE(first["rid"], second["rid"]);
  EXPECT_EQ(r->app.plugin_host()->update_handles().size(), 2u);
}

TEST_F(Updater, RefusesBadManifestsAndUnsafeSources) {
  // Built without a CA, so it serves plain HTTP. `other_host` is trusted by the same CA, so only
  // the redirect rule can refuse it.
  LoopbackServer plain(nullptr);
  LoopbackServer other_host(&ca_);
  plain.route("/timer/latest.json",
              Route{200, manifest("1.0.3", package_url(), release_signature(kNewProgram)).dump()});
  other_host.route("/timer/latest.json",
                   Route{200, manifest("1.0.3", package_url(), release_signature(kNewProgram)).dump()});
  const std::string elsewhere = other_host.url("https", "/timer/latest.json");
  // "localhost" is another host name for the same server: a redirect there is
  // refused as well.
  const std::string other_name = "https://localhost:" + elsewhere.substr(elsewhere.rfind(':') + 1);

  struct Case {
    std::string name;
    std::string endpoint;
    Route route;
    std::string expected;
  };
  // Each case is the endpoint to check, what the main server answers there, and a piece of the
  // expected error text. The "too large" body is 2u << 20 = 2 MiB of spaces.
  const std::vector<Case> cases = {
      {"not JSON", manifest_url(), Route{200, "<html>hi</html>"}, "not a JSON object"},
      {"no version", manifest_url(), Route{200, R"({"platforms":{}})"}, "no \"version\""},
      {"bad version", manifest_url(), Route{200, R"({"version":"v1.0.3","platforms":{}})"},
       "invalid version"},
      {"no package for this platform", manifest_url(),
       Route{200,
             R"({"version":"1.0.3","platforms":{"windows-x86_64":{"url":"https://h/","signature":"eA=="}}})"},
       "no package for linux-"},
      {"package over HTTP", manifest_url(),
       Route{200, manifest("1.0.3", server_.url("http", "/pkg"), "x").dump()}, "must be fetched over HTTPS"},
      {"server error", manifest_url(), Route{500, "oops"}, "HTTP status 500"},
      {"missing", server_.url("https", "/timer/nothing.json"), Route{}, "HTTP status 404"},
      {"redirect to another host", manifest_url(), Route{302, "", "text/plain", elsewhere}, "redirect"},
      {"redirect to another name", manifest_url(), Route{301, "", "text/plain", other_name}, "redirect"},
      {"manifest over HTTP", plain.url("http", "/timer/latest.json"), Route{}, "must be fetched over HTTPS"},
      {"too large", manifest_url(), Route{200, std::string(2u << 20, ' ')}, "too large"},
  };
  for (const auto& c : cases) {
    // Cases with an empty Route (status 0), or with an endpoint elsewhere, leave the main server's
    // route alone. "missing" asks for a path that was never routed and so gets a 404.
    if (c.route.status != 0 && c.endpoint == manifest_url()) server_.route("/timer/latest.json", c.route);
    auto r = rig(c.endpoint);
    auto a = r->call("plugin:updater|check");
    EXPECT_FALSE(a.resolved) << c.name << ": " << a.text;
    EXPECT_NE(a.text.find(c.expected), std::string::npos) << c.name << ": " << a.text;
    // No refused manifest may leave an update handle.
    EXPECT_EQ(r->app.plugin_host()->update_handles().size(), 0u) << c.name;
  }
  // No request reached either server, so the plain-HTTP endpoint was refused before connecting and
  // neither redirect was followed.
  EXPECT_EQ(plain.requests(), 0) << "nothing is asked over plain HTTP";
  EXPECT_EQ(other_host.requests(), 0) << "no redirect is followed";
  expect_untouched();
}

TEST_F(Updater, AServerOutsideTheTrustedCasIsRefused) {
  serve_manifest(manifest("1.0.3", package_url(), release_signature(kNewProgram)));
  // This client has no test trust, so it cannot verify the loopback server's certificate and the
  // fetch fails.
  platform::CurlClientFactory system_trust;
  auto r = std::make_unique<PluginRig>(config(manifest_url()), &system_trust, installer_.get());
  auto a = r->call("plugin:updater|check");
  EXPECT_FALSE(a.resolved);
  EXPECT_NE(a.text.find("could not fetch the update manifest"), std::string::npos) << a.text;
}

TEST_F(Updater, RefusesEveryPackageThatFailsItsSignatureAndReplacesNothing) {
  // A second key whose signatures must be refused as coming from another key.
  TestKey other;
  const std::string good = release_signature(kNewProgram);
  std::string altered_comment;
  {
    // A minisign signature file has an untrusted comment, the signature, the trusted comment and
    // the global signature, in that order. Replacing the third line (i == 2) changes the trusted
    // comment but keeps the global signature made over the original one.
    std::istringstream in(good);
    std::string l;
    int i = 0;
    while (std::getline(in, l)) {
      altered_comment +=
          (i == 2 ? "trusted comment: version:9.9.9 platform:" + kTarget + " file:pkg" : l) + "\n";
      ++i;
    }
  }
  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    std::string expected;
    int status;
  };
  // "truncated" serves half the package under the whole package's signature. "package missing"
  // answers 404 where the package should be.
  const std::vector<Case> cases = {
      {"wrong signature", kNewProgram, key_.sign(kNewProgram + "x"), "does not match", 200},
      {"signed by another key", kNewProgram, other.sign(kNewProgram), "another key", 200},
      {"truncated", kNewProgram.substr(0, kNewProgram.size() / 2), good, "does not match", 200},
      {"trusted comment altered", kNewProgram, altered_comment, "trusted comment was altered", 200},
      {"signature not a signature file", kNewProgram, "hello", "not a minisign signature", 200},
      {"package missing", kNewProgram, good, "HTTP status 404", 404},
  };
  for (const auto& c : cases) {
    // The manifest and the package route are set again for every case. Each case then gets a fresh
    // rig and checks again.
    serve_manifest(manifest("1.0.3", package_url(), c.signature));
    server_.route("/pkg/vark-timer", Route{c.status, c.served});
    auto r = rig(manifest_url());
    auto a = check_and_install(*r);
    EXPECT_FALSE(a.resolved) << c.name;
    EXPECT_NE(a.text.find(c.expected), std::string::npos) << c.name << ": " << a.text;
    // Each refusal must leave the program and its directory as they were.
    expect_untouched();
  }
}

// Records what the updater writes into a package's file.
class RecordingPackageFile final : public plugins::PackageFile {
 public:
  // Counts the pieces and keeps the largest, so the test can tell whether the package came whole.
  plugins::Status write(std::span<const std::uint8_t> piece) override {
    ++writes;
    largest_piece = std::max(largest_piece, piece.size());
    bytes.append(piece.begin(), piece.end());
    return Unit{};
  }
  Result<plugins::InstallOutcome, std::string> install() override {
    // Reports a replacement without touching any file.
    return plugins::InstallOutcome::Replaced;
  }
  int writes = 0;
  std::size_t largest_piece = 0;
  std::string bytes;
};

// The package goes to its file piece by piece as it arrives, its signature
// checked on the way, never held whole. The legacy signature form can only
// be checked over the whole package, which is then held: a smaller bound.
TEST_F(Updater, ThePackageGoesToItsFileAsItArrives) {
  // The package is over 8 MiB (8 << 20 bytes plus the program), large enough to be split into many
  // pieces.
  const std::string package = kNewProgram + std::string(std::size_t{8} << 20, 'x');
  const std::string comment = "version:1.0.3 platform:" + kTarget;
  struct Case {
    const char* name;
    bool prehashed;
    std::size_t legacy_bound;
    const char* refusal;  // null: accepted
  };
  // The legacy bound applies only to the legacy (not pre-hashed) form. A pre-hashed signature
  // passes even over that bound. A legacy package exactly at its bound passes, and one byte over
  // is refused.
  const Case cases[] = {
      {"pre-hashed, over the legacy bound", true, package.size() - 1, nullptr},
      {"legacy, within its bound", false, package.size(), nullptr},
      {"legacy, over its bound", false, package.size() - 1, "the update package is too large"},
  };
  server_.route("/pkg/vark-timer", Route{200, package});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plugins::UpdaterSettings settings;
    settings.pubkey = key_.public_key_config();
    settings.current_version = "1.0.2";
    settings.target = kTarget;
    settings.user_agent = "vark-timer/1.0.2";
    settings.max_legacy_package_bytes = c.legacy_bound;
    const plugins::Updater updater(*http_, settings);
    // `c.prehashed` picks the signature form, and the comment names this version and platform.
    const std::string signature = key_.sign(package, comment, c.prehashed);
    const plugins::FoundUpdate update{
        "1.0.3", "1.0.2", std::nullopt, std::nullopt,
        plugins::PackageRef{package_url(), plugins::base64_encode(as_bytes(signature))}};
    RecordingPackageFile file;
    const auto verified = updater.download_verified(update, {}, file);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error(), c.refusal);
      // Even when refused, no more than the bound reached the file.
      EXPECT_LE(file.bytes.size(), c.legacy_bound);
      continue;
    }
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(file.bytes, package);
    // More than 8 writes, and none above an eighth of the package (about 1 MiB here), show it was
    // streamed. One write of the whole would fail both checks.
    EXPECT_GT(file.writes, 8);
    EXPECT_LE(file.largest_piece, package.size() / 8) << "the package came whole";
  }
}

// A good signature is not enough: a manifest that claims a version or
// points at a package the release key signed for something else (an older
// release with known holes, the Windows installer) is refused.
TEST_F(Updater, APackageIsTakenOnlyAsTheVersionAndPlatformItWasSignedFor) {
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string comment;
    std::string expected;
  };
  // "1.0.30" against "1.0.3" shows that the version is matched as a whole word, not as a prefix.
  // The tab-separated minisign comment names neither version nor platform, and a second version is
  // refused even when the first one matches.
  const std::vector<Case> cases = {
      {"an older release offered as newer", "9.9.9", "version:1.0.1 platform:" + kTarget + " file:vark-timer",
       "signed for version 1.0.1, not 9.9.9"},
      {"another platform's package", "1.0.3", "version:1.0.3 platform:windows-x86_64",
       "signed for platform windows-x86_64, not " + kTarget},
      {"a version that only begins alike", "1.0.3", "version:1.0.30 platform:" + kTarget,
       "signed for version 1.0.30, not 1.0.3"},
      {"minisign's own comment, naming neither", "1.0.3", "timestamp:1\tfile:vark-timer\thashed",
       "names no version"},
      {"no platform", "1.0.3", "version:1.0.3", "names no platform"},
      {"two versions", "1.0.3", "version:1.0.3 platform:" + kTarget + " version:1.0.1",
       "names more than one version"},
  };
  serve_package(kNewProgram);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(manifest(c.manifest_version, package_url(), key_.sign(kNewProgram, c.comment)));
    auto r = rig(manifest_url());
    auto a = check_and_install(*r);
    EXPECT_FALSE(a.resolved) << a.text;
    // Every case fails with the common refusal text followed by its own reason.
    EXPECT_NE(a.text.find("the update package was refused: "), std::string::npos) << a.text;
    EXPECT_NE(a.text.find(c.expected), std::string::npos) << a.text;
    expect_untouched();
  }

  // Signed for exactly this: installed, tabs between the words as well.
  serve_manifest(manifest("1.0.3", package_url(),
                          key_.sign(kNewProgram, "timestamp:1\tversion:1.0.3\tplatform:" + kTarget)));
  auto r = rig(manifest_url());
  auto a = check_and_install(*r);
  EXPECT_TRUE(a.resolved) << a.text;
  EXPECT_EQ(read_file(exe_), kNewProgram);
}

TEST_F(Updater, AFailedInstallReportsAClearErrorAndLeavesNothingBehind) {
  serve_manifest(manifest("1.0.3", package_url(), release_signature(kNewProgram)));
  serve_package(kNewProgram);
  // A directory nobody may write in, even as root: a program on sysfs.
  linux_plugins::ExecutableReplacer unwritable("/sys/vark-timer");
  PluginRig r(config(manifest_url()), http_.get(), &unwritable);
  auto a = check_and_install(r);
  EXPECT_FALSE(a.resolved);
  EXPECT_NE(a.text.find("Cannot install the update: no permission to replace /sys/vark-timer"),
            std::string::npos)
      << a.text;

  // On Linux, the link to a running program whose file was removed reads as the path with "
  // (deleted)" appended. The replacer treats such a path as a program file that is gone.
  linux_plugins::ExecutableReplacer gone(exe_.string() + " (deleted)");
  PluginRig r2(config(manifest_url()), http_.get(), &gone);
  auto b = check_and_install(r2);
  EXPECT_FALSE(b.resolved);
  EXPECT_NE(b.text.find("the running program's file is gone"), std::string::npos) << b.text;
  expect_untouched();
}

// Where the package is an installer that replaces the program itself (as on
// Windows), the page gets its answer and then the process ends with 0.
TEST_F(Updater, AnInstallerThatTakesOverEndsTheProcessWithZero) {
  // Signed for the fake installer's target, and listed in the manifest under that target too, by
  // copying this build's entry.
  json m =
      manifest("1.0.3", package_url(), key_.sign_release(kNewProgram, "1.0.3", FakeInstaller().target()));
  m["platforms"][FakeInstaller().target()] = m["platforms"][kTarget];
  serve_manifest(m);
  serve_package(kNewProgram);
  // No installer is passed, so the rig's fake installer is used; its outcome is set to ExitNow.
  PluginRig r(config(manifest_url()), http_.get());
  r.fakes.installer.outcome = plugins::InstallOutcome::ExitNow;
  auto a = check_and_install(r);
  EXPECT_EQ(a.text, "null");
  // The exit comes through the main thread's queue, so that queue is run until an exit code is
  // set, for at most 5 seconds.
  ASSERT_TRUE(r.fakes.main_thread.run_until([&] { return r.shell.exit_code.has_value(); }, 5s));
  EXPECT_EQ(r.shell.exit_code, 0);
  ASSERT_EQ(r.fakes.installer.installed.size(), 1u);
  // The fake installer received the whole package exactly once.
  EXPECT_EQ(std::string(r.fakes.installer.installed[0].begin(), r.fakes.installer.installed[0].end()),
            kNewProgram);
}

TEST_F(Updater, ASlowUpdateHostNeverHoldsUpTheMainThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  serve_manifest(manifest("1.0.3", package_url(), release_signature(kNewProgram)));
  // The hook holds the manifest's answer until the promise is set, imitating a host that does not
  // reply.
  server_.route("/timer/latest.json",
                Route{200, manifest("1.0.3", package_url(), release_signature(kNewProgram)).dump(),
                      "application/json", "", [released] { released.wait(); }});
  auto r = rig(manifest_url());
  auto made = r->calls.make("plugin:updater|check", json::object());
  const auto answer = made.second;
  const auto before = std::chrono::steady_clock::now();
  // The call must return in under a second even though the host is still blocked, so the fetch
  // cannot be running on the calling thread.
  r->app.on_page_call(r->shell, main_caller(), std::move(made.first));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  std::this_thread::sleep_for(200ms);
  // After 200 ms there is still no answer, because the host has not replied.
  EXPECT_EQ(r->calls.read(answer).count, 0) << "the check is still waiting for the host";
  release.set_value();
  // Once released, running the main thread's queue delivers a resolved answer.
  ASSERT_TRUE(r->fakes.main_thread.run_until([&] { return r->calls.read(answer).count > 0; }));
  EXPECT_TRUE(r->calls.read(answer).resolved);
}

// The whole way, with a real program: it finds the update, installs it over
// itself, asks for a restart, and the program that starts again from the
// same path (in the same process) is the new version.
TEST_F(Updater, AGoodPackageInstallsAndTheRestartedProgramReportsTheNewVersion) {
  // Paths to two built programs that write their version to the log. Each one is also meant to
  // update itself through the manifest given in its environment.
  const std::string old_program = read_file(VARK_UPDATE_TARGET_OLD);
  const std::string new_program = read_file(VARK_UPDATE_TARGET_NEW);
  ASSERT_FALSE(old_program.empty());
  ASSERT_NE(old_program, new_program);
  // The folder name has a space, an apostrophe and double quotes, so the replacement and the
  // restart must keep the path as one argument.
  const fs::path program = dir_ / "Vark Timer's \"bin\"" / "vark-timer";
  fs::create_directories(program.parent_path());
  std::ofstream(program, std::ios::binary) << old_program;
  fs::permissions(program, fs::perms(0755));

  serve_manifest(manifest("1.0.3", package_url(), release_signature(new_program)));
  serve_package(new_program);
  const fs::path log = dir_ / "versions.log";
  // The child gets only the test settings plus the sanitizer options and PATH from this process,
  // never the rest of its environment.
  std::vector<std::string> env_text = {"VARK_UPDATE_TEST_LOG=" + log.string(),
                                       "VARK_UPDATE_TEST_MANIFEST=" + manifest_url(),
                                       "VARK_UPDATE_TEST_CA=" + (dir_ / "ca.pem").string(),
                                       "VARK_UPDATE_TEST_PUBKEY=" + key_.public_key_config()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("ASAN_OPTIONS=") ||
        std::string_view(*e).starts_with("LSAN_OPTIONS=") || std::string_view(*e).starts_with("PATH=")) {
      env_text.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  // Started directly, with no shell and no file actions, from the program's own path.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string p = std::to_string(pid);
  // The old program logs 1.0.2, installs the update and restarts itself, and the new program logs
  // 1.0.3 with the same pid. So the restart replaced the program in the same process rather than
  // starting another one.
  EXPECT_EQ(read_file(log), "1.0.2 " + p + "\n1.0.3 " + p + "\n");
  EXPECT_EQ(read_file(program), new_program);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program.parent_path()))
    names.push_back(e.path().filename().string());
  // Only the program is left in its folder: no temporary or backup file stays after the install.
  EXPECT_EQ(names, (std::vector<std::string>{"vark-timer"}));
}

}  // namespace
}  // namespace vark
