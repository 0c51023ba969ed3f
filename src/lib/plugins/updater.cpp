/*
 * Fetches an update manifest, decides whether it offers a newer version for the configured target,
 * and downloads and verifies that target's package. Updater::check walks the configured endpoints
 * through check_endpoint. check_endpoint fetches the manifest under a size cap, parses it with
 * parse_update_manifest and compares versions with compare_semver. The FoundUpdate it returns is
 * what download_verified later takes. download_verified streams the package into a PackageFile and
 * a MinisignVerifier together, and only after the signature holds does check_release_comment match
 * the signed comment against the version and target. Both network paths refuse non-HTTPS addresses
 * and any reply that is not a complete HTTP 200.
 */
#include "lib/plugins/updater.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>

#include "lib/plugins/minisign.hpp"

namespace vark::plugins {

namespace {

using nlohmann::json;

// Absent and null both give an empty optional. Any other non-text value, such as a number, is an
// error rather than being skipped.
Result<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_err("the update manifest's \"" + std::string(key) + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

// Joins the description and each cause with ": ", giving one line of the form description: cause:
// cause.
std::string transport_text(const http::TransportFailure& failure) {
  std::string text = failure.description;
  for (const std::string& cause : failure.causes) text += ": " + cause;
  return text;
}

// Redirects are refused outright: the manifest and the packages are served
// from where the manifest says, and following one could lead to another host.
Result<Unit, std::string> check_reply_status(const http::Reply& reply, std::string_view what) {
  if (reply.status >= 300 && reply.status < 400) {
    return make_err("the " + std::string(what) + " server answered with a redirect (HTTP " +
                    std::to_string(reply.status) + "), which is not followed");
  }
  if (reply.status != 200) {
    return make_err("the " + std::string(what) + " server answered with HTTP status " +
                    std::to_string(reply.status));
  }
  // A 200 whose body was cut short is refused as well, so a partial manifest or package never
  // reaches parsing or verification.
  if (!reply.body_complete) return make_err("the " + std::string(what) + " arrived incomplete");
  return Unit{};
}

// The value of the one "key:..." word, none when there is none; an error when
// the word is there twice (a reader could take either).
Result<std::optional<std::string_view>, std::string> comment_value(std::string_view comment,
                                                                   std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while (at < comment.size()) {
    // find_first_of gives npos for the last word, which is clamped to the text's end. Runs of
    // spaces or tabs yield empty words, which the length test below skips.
    const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view word = comment.substr(at, end - at);
    at = end + 1;
    // Only a word of the form key:value counts. "version" alone and "versions:1" do not match the
    // key "version", while "version:" matches with an empty value.
    if (word.size() <= key.size() || !word.starts_with(key) || word[key.size()] != ':') continue;
    if (found) return make_err("its signed comment names more than one " + std::string(key));
    found = word.substr(key.size() + 1);
  }
  return found;
}

}  // namespace

Result<Unit, std::string> check_release_comment(std::string_view trusted_comment, std::string_view version,
                                                std::string_view platform) {
  // The keys are checked in this order, so a comment naming neither reports the missing version
  // first.
  const std::pair<std::string_view, std::string_view> wanted[] = {{"version", version},
                                                                  {"platform", platform}};
  for (const auto& [key, expected] : wanted) {
    auto value = comment_value(trusted_comment, key);
    if (!value) return make_err(std::move(value).error());
    if (!*value) return make_err("its signed comment names no " + std::string(key));
    // The comparison is exact text against the manifest's version string and the configured
    // target, so "v1.0.3" does not match "1.0.3".
    if (**value != expected) {
      return make_err("it was signed for " + std::string(key) + " " + std::string(**value) + ", not " +
                      std::string(expected));
    }
  }
  return Unit{};
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

Result<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  // With exceptions off, malformed JSON comes back discarded instead of throwing, and it is
  // reported like any value that is not an object.
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object())
    return make_err(std::string("the update manifest is not a JSON object"));
  UpdateManifest m;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string()) {
    return make_err(std::string("the update manifest has no \"version\" text"));
  }
  m.version = version->get<std::string>();
  // The version must be strict semver; "v1.0.3" makes the whole manifest invalid.
  auto semver = parse_semver(m.version);
  if (!semver) return make_err("the update manifest's " + std::move(semver).error());
  m.semver = std::move(semver).value();
  auto notes = optional_text(j, "notes");
  if (!notes) return make_err(std::move(notes).error());
  m.notes = std::move(notes).value();
  auto date = optional_text(j, "pub_date");
  if (!date) return make_err(std::move(date).error());
  m.pub_date = std::move(date).value();
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object()) {
    return make_err(std::string("the update manifest has no \"platforms\" object"));
  }
  // Every platform entry is checked, not just this target's, so one malformed entry for another
  // platform rejects the whole manifest.
  for (const auto& [key, entry] : platforms->items()) {
    auto url = entry.is_object() ? entry.find("url") : entry.end();
    auto signature = entry.is_object() ? entry.find("signature") : entry.end();
    if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
        !signature->is_string()) {
      return make_err("the update manifest's platform \"" + key +
                      "\" needs a \"url\" and a \"signature\" text");
    }
    m.platforms.emplace(key, PackageRef{url->get<std::string>(), signature->get<std::string>()});
  }
  return m;
}

Updater::Updater(http::ClientFactory& http, UpdaterSettings settings)
    : http_(http), settings_(std::move(settings)) {}

Result<std::optional<FoundUpdate>, std::string> Updater::check() const {
  // An empty endpoint list is an error, not a report that there is no update.
  if (settings_.endpoints.empty()) return make_err(std::string("no update endpoint is configured"));
  std::string last_error;
  for (const std::string& endpoint : settings_.endpoints) {
    auto found = check_endpoint(endpoint);
    // Any success, including finding no newer version, ends the walk. A failing endpoint moves the
    // walk on to the next one, and only the last failure is reported.
    if (found) return found;
    last_error = std::move(found).error();
  }
  return make_err(std::move(last_error));
}

Result<std::optional<FoundUpdate>, std::string> Updater::check_endpoint(const std::string& url) const {
  if (!is_https_url(url)) return make_err(std::string("the update manifest must be fetched over HTTPS"));
  // The running version is parsed on each call. If it is not strict semver, every endpoint fails
  // the same way.
  auto current = parse_semver(settings_.current_version);
  if (!current) return make_err(std::move(current).error());

  auto client =
      http_.build(http::ClientSettings{settings_.user_agent, {}, settings_.manifest_timeout, false});
  if (!client) return make_err(std::move(client).error());
  http::Request request;
  request.url = url;
  request.headers.push_back({"Accept", "application/json"});
  std::size_t received = 0;
  bool too_big = false;
  std::string body;
  // Bytes are counted before they are appended. Returning false aborts the transfer once the total
  // passes max_manifest_bytes, so the body never holds more than that cap.
  request.on_body = [&](std::uint16_t, std::optional<std::uint64_t>, std::string_view piece) {
    received += piece.size();
    if (received > settings_.max_manifest_bytes) {
      too_big = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto sent = (*client)->send(request);
  // too_big is tested before the send result, so a transfer stopped by the cap is reported as a
  // size error, whatever send returned.
  if (too_big) return make_err(std::string("the update manifest is too large"));
  if (!sent) return make_err("could not fetch the update manifest: " + transport_text(sent.error()));
  if (auto ok = check_reply_status(*sent, "update manifest"); !ok) return make_err(std::move(ok).error());

  auto manifest = parse_update_manifest(body);
  if (!manifest) return make_err(std::move(manifest).error());
  // An equal or lower version, e.g. 1.0.3-rc.1 while 1.0.3 runs, is no update. The platform lookup
  // comes after this check, so a missing package is an error only for a newer release.
  if (compare_semver(manifest->semver, *current) <= 0) return std::optional<FoundUpdate>();
  auto package = manifest->platforms.find(settings_.target);
  if (package == manifest->platforms.end()) {
    return make_err("the update manifest has no package for " + settings_.target);
  }
  if (!is_https_url(package->second.url))
    return make_err(std::string("the update package must be fetched over HTTPS"));
  return std::optional<FoundUpdate>(FoundUpdate{manifest->version, settings_.current_version,
                                                manifest->pub_date, manifest->notes, package->second});
}

Result<Unit, std::string> Updater::download_verified(const FoundUpdate& update, const DownloadEvents& events,
                                                     PackageFile& file) const {
  // The key and the signature are read before any byte is fetched.
  auto key_file = base64_decode(settings_.pubkey);
  if (!key_file) return make_err(std::string("the configured update public key is not base64"));
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return make_err(std::move(key).error());
  auto signature = base64_decode(update.package.signature);
  if (!signature) return make_err(std::string("the update package's signature is not base64"));
  // A signature that does not fit the key is refused here, before any connection. The verifier
  // also tells whether the package was prehashed, which picks the byte limit.
  auto verifier = MinisignVerifier::start(*signature, *key);
  if (!verifier) return make_err("the update package was refused: " + std::move(verifier).error());
  if (!is_https_url(update.package.url))
    return make_err(std::string("the update package must be fetched over HTTPS"));
  // With the default settings, a prehashed signature allows 512 MiB and a legacy one 64 MiB.
  const std::size_t max_bytes =
      verifier->prehashed() ? settings_.max_package_bytes : settings_.max_legacy_package_bytes;

  auto client =
      http_.build(http::ClientSettings{settings_.user_agent, {}, settings_.download_timeout, false});
  if (!client) return make_err(std::move(client).error());
  http::Request request;
  request.url = update.package.url;
  std::size_t received = 0;
  bool started = false;
  bool too_big = false;
  std::optional<std::string> write_failed;
  // Each piece goes to the file and the signature check as it arrives; the
  // package is never held whole (but in the legacy form).
  request.on_body = [&](std::uint16_t status, std::optional<std::uint64_t> length, std::string_view piece) {
    // Only the body of a good answer is the package.
    if (status != 200) return true;
    // The first piece of a 200 body starts the download. A declared length over the cap aborts
    // before anything is written; otherwise events.started fires once.
    if (!started) {
      started = true;
      if (length && *length > max_bytes) {
        too_big = true;
        return false;
      }
      if (events.started) events.started(length);
    }
    // The cap is checked before counting, so received never passes max_bytes. With a 100-byte cap,
    // pieces of 60 and then 50 bytes abort on the second, which is neither written nor hashed.
    if (received + piece.size() > max_bytes) {
      too_big = true;
      return false;
    }
    received += piece.size();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                              piece.size());
    // Each piece is written before it is hashed. A write failure stops the transfer, and its
    // message is kept for the report below.
    if (auto written = file.write(bytes); !written) {
      write_failed = std::move(written).error();
      return false;
    }
    verifier->update(bytes);
    if (events.progress) events.progress(piece.size());
    return true;
  };
  auto sent = (*client)->send(request);
  // The reasons are checked in this order so that a cause set inside on_body wins over whatever
  // send returned.
  if (too_big) return make_err(std::string("the update package is too large"));
  if (write_failed) return make_err("could not store the update: " + *write_failed);
  if (!sent) return make_err("could not download the update: " + transport_text(sent.error()));
  if (auto ok = check_reply_status(*sent, "update package"); !ok) return make_err(std::move(ok).error());
  // An empty 200 body never reaches the start branch in on_body, so started is sent here with 0 to
  // keep it before finished.
  if (!started && events.started) events.started(std::uint64_t{0});
  // finished fires once the bytes are in, before the signature is judged, so a package may still
  // be refused after it.
  if (events.finished) events.finished();

  // On success, finish yields the signed comment text, which is then checked against the
  // manifest's version and the configured target.
  auto verified = verifier->finish();
  if (!verified) return make_err("the update package was refused: " + std::move(verified).error());
  if (auto meant = check_release_comment(*verified, update.version, settings_.target); !meant)
    return make_err("the update package was refused: " + std::move(meant).error());
  return Unit{};
}

}  // namespace vark::plugins
