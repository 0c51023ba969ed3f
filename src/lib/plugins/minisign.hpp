// minisign signatures (Ed25519 through libsodium): the key and signature file
// formats, the pre-hashed "ED" form (BLAKE2b-512 of the file is signed), the
// legacy "Ed" form (the file itself is signed), and the global signature
// over the signature and its trusted comment. Every update package passes
// verify_minisign before anything is written where it can run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vark/result.hpp"

namespace vark::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file ("untrusted comment: ..." line, then the base64 key line),
// or just its key line.
Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);

// A signature check fed the signed data piece by piece. The pre-hashed form
// hashes each piece and keeps nothing of it; the legacy form signs the data
// itself, which Ed25519 can only check whole, so its pieces are kept.
struct MinisignHashState;

class MinisignVerifier {
 public:
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();
  // Reads the signature file (see verify_minisign) before any data.
  static Result<MinisignVerifier, std::string> start(std::string_view signature_file,
                                                     const MinisignPublicKey& key);
  [[nodiscard]] bool prehashed() const { return prehashed_; }
  void update(std::span<const std::uint8_t> piece);
  // On success the trusted comment.
  Result<std::string, std::string> finish();

 private:
  MinisignVerifier() = default;
  bool prehashed_ = false;
  MinisignPublicKey key_;
  std::array<std::uint8_t, 64> signature_{};
  std::string trusted_comment_;
  std::array<std::uint8_t, 64> global_signature_{};
  // The hash state of the pre-hashed form (over-aligned, so on the heap).
  std::unique_ptr<MinisignHashState> hash_;
  std::vector<std::uint8_t> kept_;  // the legacy form's data
};

// Verifies `data` against a signature file (four lines: untrusted comment,
// signature, "trusted comment: ...", global signature). On success the value
// is the trusted comment.
Result<std::string, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view signature_file,
                                                 const MinisignPublicKey& key);

// Standard base64 with padding; whitespace is not skipped.
Result<std::string, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vark::plugins
