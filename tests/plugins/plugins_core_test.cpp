// The plugins' portable part: versions, signatures, the manifest, the
// autostart entry, and the operations as the page calls them through the
// app (permission check first), against a fake shell and fake OS side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "fakes.hpp"
#include "fixtures.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/app.hpp"
#include "lib/plugins/desktop_entry.hpp"
#include "lib/plugins/minisign.hpp"
#include "lib/plugins/plugin_host.hpp"
#include "lib/plugins/semver.hpp"
#include "lib/plugins/updater.hpp"
#include "plugin_rig.hpp"
#include "signing.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// ---- versions ----

TEST(SemVer, ReadsTheStrictFormAndRefusesTheRest) {
  // Accepted: pre-release tags with dots and hyphens, build metadata, both together, and a major
  // number at the top of the accepted range.
  for (const char* good : {"1.0.2", "0.0.0", "10.20.30", "1.0.3-rc.1", "1.0.3-alpha-1.beta", "1.0.3+build.7",
                           "1.0.3-rc.1+sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(plugins::parse_semver(good)) << good;
  }
  // Refused: a missing or extra part, a leading 'v', leading zeros in a number or in a numeric
  // pre-release id, an empty tag or id, surrounding spaces, a negative part, non-ASCII text in a
  // tag, and a major number one above the largest accepted one.
  for (const char* bad :
       {"", "1", "1.0", "1.0.2.3", "v1.0.2", "01.0.2", "1.00.2", "1.0.2-", "1.0.2-rc..1", "1.0.2-01",
        "1.0.2+", "1.0.2 ", " 1.0.2", "1.0.-2", "1.0.2-ü", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(plugins::parse_semver(bad)) << bad;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each row is strictly lower than the next (semver.org's own example chain).
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.2",
                                          "1.0.3-rc.1",  "1.0.3",         "1.0.10",
                                          "1.1.0",       "2.0.0"};
  // Each neighbouring pair is checked in both directions. Across the chain this shows that numeric
  // ids sort below alphanumeric ones, that beta.2 sorts below beta.11 by number, and that a
  // pre-release sorts below its release.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    auto a = plugins::parse_semver(chain[i]);
    auto b = plugins::parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(plugins::compare_semver(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(plugins::compare_semver(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
  }
  auto x = plugins::parse_semver("1.0.3+a");
  auto y = plugins::parse_semver("1.0.3+b");
  EXPECT_EQ(plugins::compare_semver(*x, *y), 0) << "build metadata plays no part";
}

// ---- signatures ----

const std::string kPackage = "#!/bin/sh\necho 'the new program'\n";

TEST(Minisign, AcceptsBothFormsAndReturnsTheTrustedComment) {
  TestKey key;
  // The pre-hashed and the legacy whole-message signature of the same package must both verify.
  // Each must return the trusted comment exactly as it was given to sign.
  for (bool prehashed : {true, false}) {
    auto ok = plugins::verify_minisign(
        as_bytes(kPackage), key.sign(kPackage, "timestamp:9\tfile:p", prehashed), key.public_key());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "timestamp:9\tfile:p");
  }
  // Parsing the key file must give the same key and key id as the in-memory key that signed the
  // package.
  auto parsed = plugins::parse_minisign_public_key(key.public_key_file());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->key, key.public_key().key);
  EXPECT_EQ(parsed->key_id, key.public_key().key_id);
}

// Rewrites one line of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  // Splits the file on newlines, replaces the line at `index` (at() throws if the file has fewer
  // lines), and rejoins with a newline after every line. A file without a final newline therefore
  // gains one.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, RefusesEveryDamagedOrForeignSignature) {
  TestKey key;
  TestKey other;
  const std::string good = key.sign(kPackage);
  std::string flipped_sig_line;
  {
    std::istringstream in(good);
    std::string l;
    std::getline(in, l);
    // The first line is the untrusted comment, so the second getline reads the base64 signature
    // line.
    std::getline(in, l);
    auto bytes = plugins::base64_decode(l);
    ASSERT_TRUE(bytes);
    (*bytes)[20] = static_cast<char>((*bytes)[20] ^ 1);
    flipped_sig_line = plugins::base64_encode(as_bytes(*bytes));
  }
  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"signed by another key", kPackage, other.sign(kPackage), "another key"},
      {"another key under our key id", kPackage,
       with_line(other.sign(kPackage), 1,
                 [&] {
                   std::istringstream in(good);
                   std::string l;
                   std::getline(in, l);
                   std::getline(in, l);
                   auto ours = *plugins::base64_decode(l);
                   std::istringstream in2(other.sign(kPackage));
                   std::getline(in2, l);
                   std::getline(in2, l);
                   auto theirs = *plugins::base64_decode(l);
                   // Copying our key id (bytes 2 to 9) into the other key's signature gets past
                   // the id comparison. The refusal then has to come from the signature check
                   // itself.
                   theirs.replace(2, 8, ours.substr(2, 8));
                   return plugins::base64_encode(as_bytes(theirs));
                 }()),
       "does not match"},
      {"truncated package", kPackage.substr(0, kPackage.size() - 3), good, "does not match"},
      {"one byte more", kPackage + "\n", good, "does not match"},
      {"wrong signature bytes", kPackage, with_line(good, 1, flipped_sig_line), "does not match"},
      {"trusted comment altered", kPackage, with_line(good, 2, "trusted comment: timestamp:2\tfile:pkg"),
       "trusted comment was altered"},
      {"global signature missing", kPackage, with_line(good, 3, ""), "not a minisign signature"},
      {"not base64", kPackage, with_line(good, 1, "RWQ!!!!"), "not a minisign signature"},
      {"empty", kPackage, "", "not a minisign signature"},
      {"no trusted comment line", kPackage, with_line(good, 2, "comment: x"), "not a minisign signature"},
  };
  // Each case must fail, and its error must contain the expected phrase. A refusal for the wrong
  // reason still fails the test.
  for (const auto& c : cases) {
    auto r = plugins::verify_minisign(as_bytes(c.data), c.signature, key.public_key());
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.name << ": " << r.error();
  }
  // A legacy signature whose algorithm bytes were changed to the pre-hashed
  // form does not pass as one.
  const std::string legacy = key.sign(kPackage, "c", false);
  std::istringstream in(legacy);
  std::string l;
  std::getline(in, l);
  std::getline(in, l);
  auto bytes = *plugins::base64_decode(l);
  // Setting the second algorithm byte to 'D' relabels the legacy signature as pre-hashed.
  // Verification then hashes the package first, and the signature no longer matches.
  bytes[1] = 'D';
  EXPECT_FALSE(plugins::verify_minisign(
      as_bytes(kPackage), with_line(legacy, 1, plugins::base64_encode(as_bytes(bytes))), key.public_key()));
}

TEST(Minisign, RefusesMalformedPublicKeys) {
  TestKey key;
  std::string file = key.public_key_file();
  EXPECT_TRUE(plugins::parse_minisign_public_key(file));
  EXPECT_FALSE(plugins::parse_minisign_public_key(""));
  // A key line too short to hold an algorithm, a key id and a key is refused. So is an otherwise
  // valid file followed by an extra line.
  EXPECT_FALSE(plugins::parse_minisign_public_key("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(plugins::parse_minisign_public_key(file + "extra line\n"));
  // The placeholder of the configuration reads as a key; no secret exists for it.
  auto config = shell::load_app_config();
  ASSERT_TRUE(config);
  // The configured key holds a whole public-key file in base64. Once decoded, it must parse like
  // the tool's own key file.
  auto decoded = plugins::base64_decode(config->updater_pubkey);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(plugins::parse_minisign_public_key(*decoded));
  EXPECT_EQ(config->updater_pubkey.size(), 152u);
}

// The reference tool's signatures verify here, in both of its forms, and a
// comment made as the README's release recipe makes it names the release.
TEST(Minisign, VerifiesWhatTheMinisignToolSigns) {
  // std::system returns nonzero when `command -v` finds no such program, so the test is skipped
  // rather than failed.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  // The process id in the name keeps test processes running at the same time out of each other's
  // directories.
  const fs::path dir = fs::temp_directory_path() / ("vark-minisign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  { std::ofstream(d + "/pkg", std::ios::binary) << kPackage; }
  // -W creates a key without a password, so the signing commands below need no input. -f
  // overwrites any key left in the directory.
  ASSERT_EQ(
      std::system(("minisign -G -W -f -p '" + d + "/key.pub' -s '" + d + "/key.sec' >/dev/null").c_str()), 0);
  std::ifstream pub_in(d + "/key.pub");
  std::stringstream pub;
  pub << pub_in.rdbuf();
  auto key = plugins::parse_minisign_public_key(pub.str());
  ASSERT_TRUE(key) << key.error();
  // No flag makes the tool sign pre-hashed and -l makes it sign in the legacy form, so both of
  // verify_minisign's paths run against the tool's real output.
  for (const std::string flag : {"", " -l"}) {
    const std::string cmd =
        "minisign -S" + flag + " -s '" + d + "/key.sec' -m '" + d + "/pkg' -x '" + d +
        "/pkg.minisig' -t 'version:1.0.3 platform:linux-x86_64 file:vark-timer' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream sig_in(d + "/pkg.minisig");
    std::stringstream sig;
    sig << sig_in.rdbuf();
    auto ok = plugins::verify_minisign(as_bytes(kPackage), sig.str(), *key);
    ASSERT_TRUE(ok) << "minisign -S" << flag << ": " << ok.error();
    EXPECT_EQ(*ok, "version:1.0.3 platform:linux-x86_64 file:vark-timer");
    // check_release_comment accepts the comment only for the version and platform it names; a
    // different version or platform is refused.
    EXPECT_TRUE(plugins::check_release_comment(*ok, "1.0.3", "linux-x86_64"));
    EXPECT_FALSE(plugins::check_release_comment(*ok, "1.0.4", "linux-x86_64"));
    EXPECT_FALSE(plugins::check_release_comment(*ok, "1.0.3", "windows-x86_64"));
    EXPECT_FALSE(plugins::verify_minisign(as_bytes(kPackage + "x"), sig.str(), *key));
  }
  fs::remove_all(dir);
}

// ---- manifest ----

TEST(Manifest, ReadsOurFormat) {
  // Unknown keys such as `extra` are ignored, and a platform entry may carry an additional `size`.
  auto m = plugins::parse_update_manifest(R"({
    "version": "1.0.3", "notes": "Fixes", "pub_date": "2026-11-30T12:00:00Z", "extra": [1],
    "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": "c2ln"},
                  "windows-x86_64": {"url": "https://h/w", "signature": "d2lu", "size": 3}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.0.3");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-11-30T12:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/p");
  // `notes` may be null and `pub_date` absent; both then read as empty optionals. An empty
  // `platforms` object is allowed.
  auto bare = plugins::parse_update_manifest(R"({"version":"2.0.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(Manifest, RefusesMalformedManifests) {
  // Refused: empty or truncated text, a non-object, a missing or non-string or non-semver version,
  // missing or non-object platforms, non-string notes, and a platform entry without a signature or
  // not given as an object.
  for (const char* bad :
       {"", "[]", "{", R"({"platforms":{}})", R"({"version":1,"platforms":{}})",
        R"({"version":"1.0","platforms":{}})", R"({"version":"1.0.3"})",
        R"({"version":"1.0.3","platforms":[]})", R"({"version":"1.0.3","notes":5,"platforms":{}})",
        R"({"version":"1.0.3","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
        R"({"version":"1.0.3","platforms":{"linux-x86_64":"https://h/p"}})"}) {
    EXPECT_FALSE(plugins::parse_update_manifest(bad)) << bad;
  }
}

// ---- autostart entry ----

TEST(DesktopEntry, QuotesTheExecutableByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Each path is put in double quotes. Inside them a double quote, a dollar sign and a backtick
  // each get a backslash, and the value escape then doubles that backslash, so the file holds two.
  const std::vector<Case> cases = {
      {"/usr/bin/vark-timer", R"("/usr/bin/vark-timer")"},
      {"/opt/Vark Timer/vark-timer", R"("/opt/Vark Timer/vark-timer")"},
      {R"(/home/a "b"/x)", R"("/home/a \\"b\\"/x")"},
      {"/tmp/it's/x", R"("/tmp/it's/x")"},
      {"/tmp/$HOME/`id`/x", R"("/tmp/\\$HOME/\\`id\\`/x")"},
      // A literal backslash: quoting doubles it, the value escape doubles it again.
      {R"(/tmp/a\b)", R"("/tmp/a\\\\b")"},
      // GIO would look for a program named "/tmp/100%%/x": the shell runs it instead.
      {"/tmp/100%/x", R"(/bin/sh -c "exec \\"\\$0\\"" "/tmp/100%%/x")"},
      {"/tmp/%u $x/y", R"(/bin/sh -c "exec \\"\\$0\\"" "/tmp/%%u \\$x/y")"},
      {"/tmp/a\nb", R"("/tmp/a\nb")"},
      {"/tmp/ä ö", "\"/tmp/ä ö\""},
  };
  for (const auto& c : cases) {
    auto exec = plugins::desktop_exec_value(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // Refused: an empty path, an embedded NUL (the explicit length keeps it in the string), bytes
  // that are not UTF-8, and a UTF-8 sequence cut short.
  EXPECT_FALSE(plugins::desktop_exec_value(""));
  EXPECT_FALSE(plugins::desktop_exec_value(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(plugins::desktop_exec_value("/tmp/\xff\xfe"));
  EXPECT_FALSE(plugins::desktop_exec_value("/tmp/\xc3"));
}

TEST(DesktopEntry, WritesAWholeEntryAndReadsItsSwitch) {
  auto entry = plugins::autostart_desktop_entry("Vark Timer", "Vark Timer — tray", "/opt/v t/vark-timer");
  ASSERT_TRUE(entry);
  // The keys come in this fixed order. The Exec value is quoted the same way desktop_exec_value
  // quotes it.
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vark Timer\nComment=Vark Timer — tray\n"
            "Exec=\"/opt/v t/vark-timer\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // An entry counts as inactive when its [Desktop Entry] group has Hidden=true, or has
  // X-GNOME-Autostart-enabled false with spaces around '='. The same keys in another group are
  // ignored.
  EXPECT_TRUE(plugins::autostart_entry_active(*entry));
  EXPECT_FALSE(plugins::autostart_entry_active(*entry + "Hidden=true\n"));
  EXPECT_FALSE(plugins::autostart_entry_active("[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n"));
  EXPECT_TRUE(plugins::autostart_entry_active("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n"));
}

// ---- the operations, through the app ----

TEST(PluginOps, ApplicationFacts) {
  PluginRig rig;
  // Answers come back as JSON text, so strings arrive with their quotes.
  EXPECT_EQ(rig.call("plugin:app|version").text, "\"1.0.2\"");
  EXPECT_EQ(rig.call("plugin:app|name").text, "\"Vark Timer\"");
  EXPECT_EQ(rig.call("plugin:app|identifier").text, "\"app.quenbrook.timer\"");
  // Permitted but not offered by this shell.
  EXPECT_EQ(rig.call("plugin:app|bundle_type").text, "Command plugin:app|bundle_type not found");
}

TEST(PluginOps, StartAtLogin) {
  PluginRig rig;
  EXPECT_EQ(rig.call("plugin:autostart|is_enabled").text, "false");
  EXPECT_EQ(rig.call("plugin:autostart|enable").text, "null");
  EXPECT_EQ(rig.call("plugin:autostart|is_enabled").text, "true");
  EXPECT_EQ(rig.call("plugin:autostart|disable").text, "null");
  EXPECT_EQ(rig.call("plugin:autostart|is_enabled").text, "false");
  // With `fail` set, the command rejects and the page receives the failure text unchanged.
  rig.fakes.login_item.fail = "cannot write the autostart entry";
  auto failed = rig.call("plugin:autostart|enable");
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text, "cannot write the autostart entry");
}

TEST(PluginOps, OpenerOpensOnlyUrlsInItsScope) {
  PluginRig rig;
  // A 100,000-character address checks that length alone is no reason to refuse.
  const std::string long_url = "https://example.test/" + std::string(100'000, 'a');
  // Query strings, a port on localhost, mailto and tel, and shell metacharacters inside an https
  // address are all accepted. Each is passed to the launcher exactly as sent.
  const std::vector<std::string> accepted = {
      "https://app.vark.nl/time-entries?project_id=1&project_name=A%20B",
      "http://localhost:8080/",
      "mailto:someone@example.test",
      "tel:+31201234567",
      "https://x.test/;$(touch /tmp/p)|`id`&&'\"",
      long_url};
  for (const auto& url : accepted) {
    auto a = rig.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(a.resolved) << url.substr(0, 80) << ": " << a.text;
    EXPECT_EQ(a.text, "null");
  }
  EXPECT_EQ(rig.fakes.opener.opened, accepted) << "each reaches the launcher unchanged";

  rig.fakes.opener.opened.clear();
  using namespace std::string_literals;
  // Refused: other schemes, an allowed scheme written in upper case, a leading space, a bare path,
  // empty text, a scheme with nothing after it, and any address containing a NUL.
  for (const std::string& url :
       {"file:///etc/passwd"s, "javascript:alert(1)"s, "JAVASCRIPT:alert(1)"s, "data:text/html,<b>x</b>"s,
        "ftp://example.test/"s, "HTTPS://example.test/"s, " https://example.test/"s, "vark://app/index.html"s,
        "/etc/passwd"s, ""s, "https:"s,
        // A launcher takes a C string: this one would open "http://x".
        "http://x\0/y"s, "https://example.test/\0"s}) {
    auto a = rig.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(a.resolved) << url;
    EXPECT_NE(a.text.find("outside the opener scope"), std::string::npos) << url << ": " << a.text;
  }
  // Without `url` the argument check fails before the scope check, so the answer is the argument
  // error.
  auto missing = rig.call("plugin:opener|open_url");
  EXPECT_EQ(missing.text,
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
            "required "
            "key url");
  // Neither the out-of-scope addresses nor the malformed call reached the launcher.
  EXPECT_TRUE(rig.fakes.opener.opened.empty());

  rig.fakes.opener.fail = "Failed to open the URL: no handler";
  auto failed = rig.call("plugin:opener|open_url", {{"url", "https://example.test/"}});
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text, "Failed to open the URL: no handler");
}

// The page's fallback for an address the browser could not be started for
// is a window of its own, and only for that address, once: a page that asks
// for a window on its own gets none.
TEST(PluginOps, OnlyAnAddressTheBrowserFailedForGetsAWindowOfItsOwn) {
  PluginRig rig;
  const std::string opened = "https://app.vark.nl/time-entries";
  const std::string failed = "https://app.vark.nl/time-entries?project_id=p1";
  EXPECT_FALSE(rig.app.on_new_window_request(rig.shell, opened)) << "nothing asked for yet";
  ASSERT_TRUE(rig.call("plugin:opener|open_url", {{"url", opened}}).resolved);
  // When the launcher succeeds, no permit is left behind.
  EXPECT_FALSE(rig.app.on_new_window_request(rig.shell, opened)) << "the browser showed it";

  rig.fakes.opener.fail = "Failed to open the URL: no handler";
  // A launcher failure for an in-scope address leaves a permit for exactly that address.
  ASSERT_FALSE(rig.call("plugin:opener|open_url", {{"url", failed}}).resolved);
  // A scope refusal leaves no permit.
  ASSERT_FALSE(rig.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).resolved);
  EXPECT_FALSE(rig.app.on_new_window_request(rig.shell, "https://elsewhere.test/")) << "another address";
  EXPECT_FALSE(rig.app.on_new_window_request(rig.shell, "file:///etc/passwd")) << "outside the scope";
  // Granting the window uses the permit up, so the next request for the same address is refused.
  EXPECT_TRUE(rig.app.on_new_window_request(rig.shell, failed));
  EXPECT_FALSE(rig.app.on_new_window_request(rig.shell, failed)) << "one window per failure";
}

// The permit is for the page's fallback, which follows the failure at once;
// a failure long ago grants nothing, nor does one the clock has gone back
// past.
TEST(PluginOps, AWindowPermitLapsesAfterAShortTime) {
  struct Case {
    std::int64_t later_ms;
    bool granted;
  };
  // The cases are boundaries: granted up to one millisecond before kWindowPermitLifetimeMs,
  // refused at it and long after it, and refused when the clock reads earlier than the failure.
  const Case cases[] = {{0, true},
                        {plugins::kWindowPermitLifetimeMs - 1, true},
                        {plugins::kWindowPermitLifetimeMs, false},
                        {24 * 3600 * 1000, false},
                        {-1, false}};
  PluginRig rig;
  rig.fakes.opener.fail = "Failed to open the URL: no handler";
  for (const Case& c : cases) {
    // Each case uses its own address, so a permit left by one case cannot be used up by another.
    const std::string url = "https://app.vark.nl/time-entries?later=" + std::to_string(c.later_ms);
    ASSERT_FALSE(rig.call("plugin:opener|open_url", {{"url", url}}).resolved);
    // The clock moves forward (or back, for -1) only for the check and is restored afterwards, so
    // every failure is recorded at the same starting time.
    rig.clock->now += c.later_ms;
    EXPECT_EQ(rig.app.on_new_window_request(rig.shell, url), c.granted) << c.later_ms << " ms later";
    rig.clock->now -= c.later_ms;
  }
}

TEST(PluginOps, ResourceCloseAndUpdateHandlesCheckTheirIds) {
  PluginRig rig;
  // A fresh rig holds no resources, so any id is unknown. A string id, or -1 for an unsigned
  // field, fails the argument check instead.
  EXPECT_EQ(rig.call("plugin:resources|close", {{"rid", 7}}).text, "resource id 7 is invalid");
  EXPECT_EQ(
      rig.call("plugin:resources|close", {{"rid", "7"}}).text,
      "invalid args `rid` for command `plugin:resources|close`: invalid type: string \"7\", expected u32");
  EXPECT_NE(rig.call("plugin:resources|close", {{"rid", -1}}).text.find("expected u32"), std::string::npos);
  EXPECT_EQ(rig.call("plugin:updater|download_and_install", {{"rid", 3}, {"onEvent", "progress-1"}}).text,
            "resource id 3 is invalid");
  // The event-name error is reported for this call even though id 3 is also unknown.
  EXPECT_NE(rig.call("plugin:updater|download_and_install", {{"rid", 3}, {"onEvent", "a\"); alert(1); ("}})
                .text.find("invalid event name"),
            std::string::npos);
  // None of the refused calls installed anything.
  EXPECT_TRUE(rig.fakes.installer.installed.empty());
}

TEST(PluginOps, ExitAndRestartEndTheLoopWithoutAReply) {
  PluginRig rig;
  // 1.5 is not an i32, so the argument error comes back and the shell is not asked to exit.
  auto bad = rig.call("plugin:process|exit", {{"code", 1.5}});
  EXPECT_NE(bad.text.find("expected i32"), std::string::npos);
  EXPECT_FALSE(rig.shell.exit_code);

  // Sent directly rather than through call(): exit and restart end the loop without answering, and
  // call() would wait its full limit for a reply.
  auto [exit_call, exit_answer] = rig.calls.make("plugin:process|exit", {{"code", 3}});
  rig.app.on_page_call(rig.shell, main_caller(), std::move(exit_call));
  EXPECT_EQ(rig.shell.exit_code, 3);
  EXPECT_EQ(rig.calls.read(exit_answer).count, 0);
  EXPECT_FALSE(rig.app.restart_requested());

  auto [restart_call, restart_answer] = rig.calls.make("plugin:process|restart", json::object());
  rig.app.on_page_call(rig.shell, main_caller(), std::move(restart_call));
  // restart asks the shell to exit with 0 and only marks the restart; relaunching is left until
  // the loop has ended.
  EXPECT_EQ(rig.shell.exit_code, 0);
  EXPECT_TRUE(rig.app.restart_requested());
  EXPECT_EQ(rig.calls.read(restart_answer).count, 0);
  EXPECT_EQ(rig.fakes.relauncher.count, 0) << "the restart waits for the loop to end";
}

// Every operation the page may call, with arguments that would work.
const std::vector<std::pair<std::string, json>>& plugin_operations() {
  // Every argument here passes the argument checks, so a refusal in the permission tests can only
  // come from the permission check.
  static const std::vector<std::pair<std::string, json>> ops = {
      {"plugin:app|version", json::object()},
      {"plugin:app|name", json::object()},
      {"plugin:app|identifier", json::object()},
      {"plugin:autostart|is_enabled", json::object()},
      {"plugin:autostart|enable", json::object()},
      {"plugin:autostart|disable", json::object()},
      {"plugin:updater|check", json::object()},
      {"plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", "e"}}},
      {"plugin:resources|close", {{"rid", 1}}},
      {"plugin:process|restart", json::object()},
      {"plugin:process|exit", {{"code", 0}}},
      {"plugin:opener|open_url", {{"url", "https://example.test/"}}},
  };
  return ops;
}

TEST(PluginPermissions, EveryOperationIsRefusedOutsideTheGrantedSets) {
  // Each outsider differs from the main page's caller in one respect: the window label, the page
  // origin, the host, the flag in the third field, or the webview label.
  const std::vector<std::pair<std::string, shell::Caller>> outsiders = {
      {"another window", shell::Caller{"other", "other", true, "vark://app/index.html"}},
      {"a foreign document", shell::Caller{"main", "main", true, "https://evil.example/index.html"}},
      {"a look-alike host", shell::Caller{"main", "main", true, "vark://app.evil/index.html"}},
      {"a second webview", shell::Caller{"main", "main", false, "vark://app/index.html"}},
      {"a webview of another label", shell::Caller{"main", "popup", true, "vark://app/index.html"}},
  };
  PluginRig rig;
  // Autostart starts enabled, so a disable that got through would show up as false afterwards.
  rig.fakes.login_item.enabled = true;
  for (const auto& [who, caller] : outsiders) {
    for (const auto& [op, args] : plugin_operations()) {
      auto a = rig.call(op, args, caller);
      EXPECT_FALSE(a.resolved) << op << " from " << who;
      EXPECT_NE(a.text.find(op + " not allowed"), std::string::npos)
          << op << " from " << who << ": " << a.text;
    }
  }
  // None of the operations had any effect: nothing was opened, autostart is still on, and there
  // was no exit and no restart.
  EXPECT_TRUE(rig.fakes.opener.opened.empty());
  EXPECT_TRUE(rig.fakes.login_item.enabled);
  EXPECT_FALSE(rig.shell.exit_code);
  EXPECT_FALSE(rig.app.restart_requested());

  // A configuration that grants a plugin nothing refuses each of its
  // operations even to the page itself.
  for (const auto& [set_name, op] :
       std::vector<std::pair<std::string, std::string>>{{"opener:default", "plugin:opener|open_url"},
                                                        {"autostart:default", "plugin:autostart|enable"},
                                                        {"process:default", "plugin:process|exit"},
                                                        {"updater:default", "plugin:updater|check"},
                                                        {"core:resources:default", "plugin:resources|close"},
                                                        {"core:app:default", "plugin:app|version"}}) {
    // Each pass removes one permission set by name from a fresh configuration and builds a
    // separate rig from it.
    auto config = *shell::load_app_config();
    auto& granted = config.capability.granted;
    const std::string set = set_name;
    std::erase_if(granted, [&](const shell::PermissionSet& s) { return s.name == set; });
    PluginRig narrow(config);
    json args = json::object();
    // Picks the working arguments for `op` from the shared table.
    for (const auto& [name, a] : plugin_operations()) {
      if (name == op) args = a;
    }
    auto a = narrow.call(op, args);
    EXPECT_NE(a.text.find(op + " not allowed"), std::string::npos)
        << op << " without " << set << ": " << a.text;
    EXPECT_FALSE(narrow.shell.exit_code);
    // Autostart stays off, so the enable was refused before it acted.
    EXPECT_FALSE(narrow.fakes.login_item.enabled);
  }
}

TEST(PluginPermissions, TheAppsOwnCommandsNeedNone) {
  PluginRig rig;
  const shell::Caller foreign{"main", "main", true, "https://evil.example/"};
  // These commands answer a caller of foreign origin, so the plugin permission check does not
  // apply to them.
  EXPECT_EQ(rig.call("vark_is_authenticated", {{"allowedBaseUrls", json::array()}}, foreign).text, "false");
  EXPECT_EQ(rig.call("set_popover_height", {{"height", 300}}, foreign).text, "null");
  EXPECT_EQ(rig.call("vark_logout", json::object(), foreign).text, "null");
}

// ---- the focus event ----

TEST(WindowFocus, ThePageHearsGainAndLossAndLossStillHides) {
  PluginRig rig;
  rig.shell.main().visible = true;
  // Gaining focus leaves the window as it is, a move emits nothing, losing focus hides the main
  // window, and an event for another window emits nothing.
  rig.app.on_window_event(rig.shell, "main", shell::WindowEvent::FocusGained);
  EXPECT_TRUE(rig.shell.main().visible);
  rig.app.on_window_event(rig.shell, "main", shell::WindowEvent::Moved);
  rig.app.on_window_event(rig.shell, "main", shell::WindowEvent::FocusLost);
  EXPECT_FALSE(rig.shell.main().visible);
  rig.app.on_window_event(rig.shell, "other", shell::WindowEvent::FocusGained);
  // Only the two focus changes of the main window reach the page, as `true` and then `false`.
  EXPECT_EQ(rig.shell.emitted, (std::vector<Emitted>{{"window-focus", "true"}, {"window-focus", "false"}}));

  // A page that cannot be reached does not keep the window open.
  rig.shell.failing.insert("emit");
  rig.shell.main().visible = true;
  rig.app.on_window_event(rig.shell, "main", shell::WindowEvent::FocusLost);
  EXPECT_FALSE(rig.shell.main().visible);
}

// ---- restart through the whole life of the app ----

TEST(Restart, TheProgramStartsAgainOnlyAfterTheLoopHasEnded) {
  struct ScriptedPlatform final : shell::ShellPlatform {
    // Runs setup, sends restart as the page would, notes the relauncher count while still inside
    // the loop, and returns the exit code the call set, or -1 if none was set.
    Result<int, shell::ShellFailure> run(const shell::AppContext&, shell::AppHandlers& handlers) override {
      if (auto set = handlers.setup(shell); !set) return make_err(shell::ShellFailure{{}, set.error()});
      CallRecorder calls;
      auto [call, answer] = calls.make("plugin:process|restart", json::object());
      handlers.on_page_call(shell, main_caller(), std::move(call));
      // Read before run() returns, so a relaunch made inside the loop would show here as nonzero.
      relaunched_in_loop = relauncher->count;
      if (!shell.exit_code) return -1;
      return *shell.exit_code;
    }
    FakeShell shell;
    FakeRelauncher* relauncher = nullptr;
    int relaunched_in_loop = -1;
  };
  // The second pass makes the relaunch fail. run must still return 0 and report the failure on its
  // error stream.
  for (bool fail : {false, true}) {
    ScriptedPlatform platform;
    FakePluginPlatform fakes;
    if (fail) fakes.relauncher.fail = "exec failed";
    platform.relauncher = &fakes.relauncher;
    NoHttp http;
    MemorySecretStore store;
    KeychainCache keychain{store};
    Runtime runtime{1};
    std::ostringstream err;
    const int code = run(AppParts{platform, http, keychain, runtime, shell::fixture_page_assets(),
                                  shell::fixture_icon_assets(), &fakes.platform},
                         err);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(platform.relaunched_in_loop, 0);
    // One relaunch after the loop in both passes, whether it succeeded or failed.
    EXPECT_EQ(fakes.relauncher.count, 1);
    EXPECT_EQ(err.str(), fail ? "could not restart Vark Timer: exec failed\n" : "");
  }
}

}  // namespace
}  // namespace vark
