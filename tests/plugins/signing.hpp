// A throw-away minisign key pair made at run time, and signature files made
// with it, the way the release tooling makes them.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plugins/minisign.hpp"

namespace vark::testing {

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  [[nodiscard]] std::string public_key_file() const {
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), id_.begin(), id_.end());
    raw.insert(raw.end(), pk_.begin(), pk_.end());
    return "untrusted comment: minisign public key " + hex_id() + "\n" + plugins::base64_encode(raw) + "\n";
  }
  // The form the configuration holds: base64 of the whole key file.
  [[nodiscard]] std::string public_key_config() const {
    return plugins::base64_encode(as_bytes(public_key_file()));
  }

  // A signature file; prehashed: the "ED" form, else the legacy "Ed" form.
  [[nodiscard]] std::string sign(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                                 bool prehashed = true) const {
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      return sign_digest(digest, trusted_comment);
    }
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk_.data());
    return signature_file(sig, false, trusted_comment);
  }
  // The pre-hashed form from the data's BLAKE2b-512 digest, for data too
  // large to hold.
  [[nodiscard]] std::string sign_digest(const std::array<std::uint8_t, 64>& digest,
                                        std::string_view trusted_comment) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk_.data());
    return signature_file(sig, true, trusted_comment);
  }
  [[nodiscard]] std::string sign(std::string_view data,
                                 std::string_view trusted_comment = "timestamp:1\tfile:pkg",
                                 bool prehashed = true) const {
    return sign(as_bytes(data), trusted_comment, prehashed);
  }

  // A release's signature file: the trusted comment names the version and
  // the platform key, as the release recipe in the README writes it.
  [[nodiscard]] std::string sign_release(std::string_view data, std::string_view version,
                                         std::string_view platform) const {
    return sign(data, "version:" + std::string(version) + " platform:" + std::string(platform) + " file:pkg");
  }

  [[nodiscard]] plugins::MinisignPublicKey public_key() const {
    plugins::MinisignPublicKey key;
    key.key_id = id_;
    key.key = pk_;
    return key;
  }

 private:
  [[nodiscard]] std::string signature_file(const std::array<std::uint8_t, 64>& sig, bool prehashed,
                                           std::string_view trusted_comment) const {
    std::vector<std::uint8_t> line = {'E', prehashed ? std::uint8_t('D') : std::uint8_t('d')};
    line.insert(line.end(), id_.begin(), id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk_.data());
    return "untrusted comment: signature from minisign secret key\n" + plugins::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + plugins::base64_encode(global) +
           "\n";
  }
  [[nodiscard]] std::string hex_id() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = id_.rbegin(); it != id_.rend(); ++it) {
      out.push_back(kHex[*it >> 4]);
      out.push_back(kHex[*it & 0xF]);
    }
    return out;
  }

  std::array<std::uint8_t, 8> id_{};
  std::array<std::uint8_t, 32> pk_{};
  std::array<std::uint8_t, 64> sk_{};
};

}  // namespace vark::testing
