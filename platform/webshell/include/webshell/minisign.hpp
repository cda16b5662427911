#pragma once
// Minisign-format Ed25519 signatures: the updater verifies every downloaded
// update against the public key of the configuration.
//
// Public-key file:  "untrusted comment: ...\n" base64("Ed" key_id[8] key[32]) "\n"
// Signature file:   "untrusted comment: ...\n" base64(alg[2] key_id[8] sig[64]) "\n"
//                   "trusted comment: <text>\n" base64(global_sig[64]) "\n"
// alg "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 digest; the global
// signature covers sig[64] followed by the trusted comment text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace webshell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct KeyPair {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> seed{};  // the Ed25519 private key
  std::array<uint8_t, 32> key{};   // its public half
  PublicKey public_key() const { return PublicKey{key_id, key}; }
};

// From the key file text (comment line optional) or its bare base64 key line.
[[nodiscard]] crv::Result<PublicKey> parse_public_key(std::string_view text);
// From the configuration's form: the base64 of the whole key file.
[[nodiscard]] crv::Result<PublicKey> decode_public_key_setting(std::string_view base64_of_file);

// Checks `signature_file` (the text, or the base64 of the text as update feeds
// carry it) over `data`. The trusted comment is verified too.
[[nodiscard]] crv::Status verify(const PublicKey& key, std::string_view data, std::string_view signature_file);

// Release side: a new random key pair, its public-key file, and signatures.
[[nodiscard]] crv::Result<KeyPair> generate_key_pair();
std::string public_key_file(const PublicKey& key);
// Prehashed ("ED") signature file text.
[[nodiscard]] crv::Result<std::string> sign(const KeyPair& key, std::string_view data, std::string_view trusted_comment);
[[nodiscard]] crv::Result<KeyPair> key_pair_from_seed(const std::array<uint8_t, 32>& seed,
                                                      const std::array<uint8_t, 8>& key_id);

std::string key_id_hex(const std::array<uint8_t, 8>& key_id);

}  // namespace webshell::minisign
