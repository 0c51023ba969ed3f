// The updater's portable part: fetching and reading the update manifest,
// comparing versions, and downloading a package and verifying its minisign
// signature. The manifest format (documented in the README):
//
//   {"version": "1.0.3", "notes": "...", "pub_date": "2026-11-30T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// where "signature" is the base64 text of the package's minisign signature
// file. Network work blocks; callers run it on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plugins/platform.hpp"
#include "lib/plugins/semver.hpp"
#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark::plugins {

struct PackageRef {
  std::string url;
  std::string signature;  // base64 of the signature file
};

struct UpdateManifest {
  std::string version;
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PackageRef, std::less<>> platforms;
};

// Unknown keys are skipped; "notes" and "pub_date" may be null or absent.
Result<UpdateManifest, std::string> parse_update_manifest(std::string_view json);

// An update that was found: what the page is told and what the download needs.
struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  PackageRef package;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  std::string current_version;
  std::string target;  // key in "platforms"
  std::string user_agent;
  std::chrono::milliseconds manifest_timeout{30'000};
  // Covers the whole package; a slow line must still get through.
  std::chrono::milliseconds download_timeout{600'000};
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_package_bytes = 512u << 20;
  // A package signed in minisign's legacy form can only be checked whole,
  // so it is held in memory: a smaller bound for it.
  std::size_t max_legacy_package_bytes = 64u << 20;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  Updater(http::ClientFactory& http, UpdaterSettings settings);

  // Tries the endpoints in order; the first that answers decides. None when
  // the manifest's version is not newer than the running one.
  Result<std::optional<FoundUpdate>, std::string> check() const;

  // Downloads the package into `file` as it arrives, checking its signature
  // with the configured key on the way; success only for a package that is
  // verified in full, which the caller may then install.
  Result<Unit, std::string> download_verified(const FoundUpdate& update, const DownloadEvents& events,
                                              PackageFile& file) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

 private:
  Result<std::optional<FoundUpdate>, std::string> check_endpoint(const std::string& url) const;

  http::ClientFactory& http_;
  UpdaterSettings settings_;
};

// Whether the URL's scheme is https (any letter case).
bool is_https_url(std::string_view url);

// A good signature only says the release key signed these bytes; the signed
// trusted comment says what they are. A package is taken as an update only
// when that comment names, each exactly once, the manifest's version and
// this platform's key: "version:1.0.3 platform:linux-x86_64" (words split by
// spaces or tabs; other words such as "file:vark-timer" or minisign's
// "timestamp:..." are allowed). Otherwise whoever controls the manifest could
// offer an older signed release as newer, or another platform's package.
Result<Unit, std::string> check_release_comment(std::string_view trusted_comment, std::string_view version,
                                                std::string_view platform);

}  // namespace vark::plugins
