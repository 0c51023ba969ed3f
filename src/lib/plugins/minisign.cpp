/*
 * Checks minisign signatures with libsodium. start reads the four-line signature file and checks
 * the key id. update takes the signed data in pieces. finish checks the Ed25519 signature over
 * either the BLAKE2b-512 digest ("ED") or the kept bytes ("Ed"), then the global signature over
 * the signature plus the trusted comment. verify_minisign makes those three calls in that order
 * for data held whole. The base64 and line helpers feed both the key parser and the verifier.
 */
#include "lib/plugins/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vark::plugins {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSigLen = crypto_sign_BYTES;  // 64

// The function-local static runs sodium_init once per process; base64_decode and start check it
// before they use libsodium.
bool sodium_ready() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files parse alike. A final newline
// adds no empty line, but blank lines in between are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<std::string, std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return make_err(std::string("libsodium could not be initialised"));
  // Upper bound on the decoded size: each 4 characters give at most 3 bytes, plus slack; 56
  // characters leave room for 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the text's end, so any character the decoder
  // stops at makes the text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_err(std::string("invalid base64"));
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::string_view key_line;
  // Accepts a bare key line, or a comment line followed by it; an empty text yields no lines and
  // is refused.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return make_err(std::string("the update public key is not a minisign public key"));
  }
  auto raw = base64_decode(key_line);
  // The decoded key is the algorithm "Ed" (2 bytes), the key id (8 bytes) and the Ed25519 key (32
  // bytes): 42 bytes in all.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
    return make_err(std::string("the update public key is not a minisign Ed25519 public key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// Wraps libsodium's hash state so that the header can name it without including sodium.h.
struct MinisignHashState {
  crypto_generichash_state state;
};

MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier, std::string> MinisignVerifier::start(std::string_view signature_file,
                                                              const MinisignPublicKey& key) {
  if (!sodium_ready()) return make_err(std::string("libsodium could not be initialised"));
  auto lines = lines_of(signature_file);
  // A trailing empty line (the file's last newline) is not a fifth line.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return make_err(std::string("the signature is not a minisign signature file"));
  }
  auto sig = base64_decode(lines[1]);
  // Algorithm tag (2 bytes), key id (8 bytes) and signature (64 bytes): 74 bytes.
  if (!sig || sig->size() != 2 + 8 + kSigLen) {
    return make_err(std::string("the signature is not a minisign signature file"));
  }
  const std::string_view algorithm(sig->data(), 2);
  MinisignVerifier verifier;
  verifier.prehashed_ = algorithm == "ED";
  if (!verifier.prehashed_ && algorithm != "Ed")
    return make_err(std::string("unsupported signature algorithm"));
  // The key id is compared before any signature work, so a package signed with another key gets
  // its own error.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return make_err(std::string("the package was signed with another key"));
  }
  std::memcpy(verifier.signature_.data(), sig->data() + 10, kSigLen);
  verifier.key_ = key;
  // The text after "trusted comment: " is kept verbatim. The global signature covers it, and
  // finish returns it.
  verifier.trusted_comment_ = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSigLen) {
    return make_err(std::string("the signature's trusted comment is not signed"));
  }
  std::memcpy(verifier.global_signature_.data(), global->data(), kSigLen);
  if (verifier.prehashed_) {
    verifier.hash_ = std::make_unique<MinisignHashState>();
    // The 64-byte output makes this BLAKE2b-512, the digest the "ED" form signs.
    crypto_generichash_init(&verifier.hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  return verifier;
}

// Every piece must arrive before finish. The legacy form holds all of them in memory, so its
// memory use grows with the data.
void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
  if (prehashed_) {
    crypto_generichash_update(&hash_->state, piece.data(), piece.size());
  } else {
    kept_.insert(kept_.end(), piece.begin(), piece.end());
  }
}

Result<std::string, std::string> MinisignVerifier::finish() {
  int verified = -1;
  if (prehashed_) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash_->state, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), key_.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_.data(), kept_.data(), kept_.size(), key_.key.data());
  }
  // The data's signature is checked first, so a mismatch there is reported ahead of any problem
  // with the trusted comment.
  if (verified != 0) return make_err(std::string("the package's signature does not match"));

  // The global signature covers the 64 signature bytes followed by the trusted comment. Changing
  // either one makes this check fail.
  std::vector<std::uint8_t> signed_part(signature_.begin(), signature_.end());
  const auto comment = bytes_of(trusted_comment_);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global_signature_.data(), signed_part.data(), signed_part.size(),
                                  key_.key.data()) != 0) {
    return make_err(std::string("the signature's trusted comment was altered"));
  }
  return trusted_comment_;
}

Result<std::string, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view signature_file,
                                                 const MinisignPublicKey& key) {
  auto verifier = MinisignVerifier::start(signature_file, key);
  // A failed start is passed on, and no data is read.
  if (!verifier) return make_err(std::move(verifier).error());
  verifier->update(data);
  return verifier->finish();
}

}  // namespace vark::plugins
