// minisign signatures (Ed25519 through libsodium): the key and signature file
// formats, the pre-hashed "ED" form (BLAKE2b-512 of the file is signed), the
// legacy "Ed" form (the file itself is signed), and the global signature
// over the signature and its trusted comment. Every update package passes
// verify_minisign before anything is written where it can run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file ("untrusted comment: ..." line, then the base64 key line),
// or just its key line.
Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);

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
