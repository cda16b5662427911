/*
 * Reads, checks and writes minisign keys and signatures, with OpenSSL doing the Ed25519 and
 * BLAKE2b work. Verifying splits the signature file into its four lines, compares key ids, checks
 * the signature over the data or its digest, and then checks a second signature that covers the
 * first one plus the trusted comment. Signing builds the same layout in the same order, so its
 * output can be fed back to verify. Keys come from a random or given seed, and the public half has
 * its own text form.
 */
#include "webshell/minisign.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base64.hpp"

namespace webshell::minisign {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into text, which must outlive them. A final newline adds no empty last line,
// while blank lines inside are kept, so "a\n\nb\n" gives "a", "" and "b". A carriage return before
// the newline is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Returns the 64 raw digest bytes in a string, not hex, because they are signed and verified as
// they are.
crv::Result<std::string> blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) || len != 64)
    return crv::fail("BLAKE2b-512 unavailable");
  return std::string(reinterpret_cast<char*>(out), 64);
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view message, std::string_view sig) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx || sig.size() != 64) return false;
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL then takes the
  // whole message in a single call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

crv::Result<std::string> ed25519_sign(const std::array<uint8_t, 32>& seed, std::string_view message) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return crv::fail("Ed25519 unavailable");
  unsigned char sig[64];
  // On entry len is the room in sig, on return the bytes written, hence the second look at it
  // below.
  size_t len = sizeof sig;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1 ||
      len != 64)
    return crv::fail("Ed25519 signing failed");
  return std::string(reinterpret_cast<char*>(sig), 64);
}

}  // namespace

std::string key_id_hex(const std::array<uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number
  std::string out;
  // Two hex digits and the terminating zero.
  char buf[3];
  // Goes from the last byte to the first: an id whose bytes are 01 followed by seven 00 prints as
  // 0000000000000001.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", key_id[i]);
    out += buf;
  }
  return out;
}

crv::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view key_line;
  // Takes the first line that is neither empty nor an untrusted comment, so a bare key line
  // without its comment is accepted too.
  for (auto line : split_lines(text)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  auto raw = detail::base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (!raw || raw->size() != 42) return crv::fail("invalid public key: not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return crv::fail("invalid public key: unsupported signature algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The setting is encoded twice: the outer base64 wraps the whole key file, whose key line is
// itself base64.
crv::Result<PublicKey> decode_public_key_setting(std::string_view base64_of_file) {
  auto file = detail::base64_decode(base64_of_file);
  if (!file) return crv::fail("invalid public key: not base64");
  return parse_public_key(*file);
}

crv::Status verify(const PublicKey& key, std::string_view data, std::string_view signature_file) {
  std::string decoded;
  // A signature file contains this comment text as it stands, while base64 has neither blanks nor
  // colons, so its absence means the outer encoding is still on. The view is then pointed at
  // decoded, which therefore has to live until the function returns.
  if (signature_file.find(kUntrusted) == std::string_view::npos) {
    auto file = detail::base64_decode(signature_file);
    if (!file) return crv::fail("invalid signature: neither a signature file nor its base64");
    decoded = std::move(*file);
    signature_file = decoded;
  }
  auto lines = split_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return crv::fail("invalid signature: malformed signature file");
  auto sig = detail::base64_decode(lines[1]);
  auto global = detail::base64_decode(lines[3]);
  // The signature line holds 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. The last line holds a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return crv::fail("invalid signature: malformed signature file");
  std::string_view alg(sig->data(), 2);
  if (alg != "Ed" && alg != "ED") return crv::fail("invalid signature: unsupported signature algorithm");
  // Compared before any signature is checked, so that a wrong key gets its own message instead of
  // a plain verification failure.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return crv::fail("signature was made with another key (key id mismatch)");
  std::string_view sig_bytes(sig->data() + 10, 64);

  std::string digest;
  std::string_view signed_message = data;
  // "Ed" signs the data itself, "ED" its BLAKE2b-512 digest. The digest string is declared outside
  // this block because signed_message goes on viewing it.
  if (alg == "ED") {
    auto d = blake2b512(data);
    if (!d) return tl::unexpected(d.error());
    digest = std::move(*d);
    signed_message = digest;
  }
  if (!ed25519_verify(key.key, signed_message, sig_bytes)) return crv::fail("signature verification failed");

  std::string_view trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 signature bytes followed by the comment text without its
  // prefix, so a trusted comment cannot be changed or moved to another signature.
  std::string global_message(sig_bytes);
  global_message += trusted;
  if (!ed25519_verify(key.key, global_message, *global))
    return crv::fail("signature verification failed: trusted comment does not match");
  return {};
}

// The public key is derived from the seed, so the same seed gives the same key, while key_id is
// only a label and is stored as passed.
crv::Result<KeyPair> key_pair_from_seed(const std::array<uint8_t, 32>& seed, const std::array<uint8_t, 8>& key_id) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  if (!pkey) return crv::fail("Ed25519 unavailable");
  KeyPair kp;
  kp.seed = seed;
  kp.key_id = key_id;
  size_t len = kp.key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), kp.key.data(), &len) != 1 || len != 32)
    return crv::fail("Ed25519 public key unavailable");
  return kp;
}

crv::Result<KeyPair> generate_key_pair() {
  std::array<uint8_t, 32> seed{};
  std::array<uint8_t, 8> key_id{};
  // The key id is drawn independently of the seed; it is not computed from the key.
  if (RAND_bytes(seed.data(), seed.size()) != 1 || RAND_bytes(key_id.data(), key_id.size()) != 1)
    return crv::fail("secure random source unavailable");
  return key_pair_from_seed(seed, key_id);
}

std::string public_key_file(const PublicKey& key) {
  // Same 42-byte layout that parse_public_key takes apart.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(key.key.data()), 32);
  return "untrusted comment: minisign public key " + key_id_hex(key.key_id) + "\n" + detail::base64_encode(raw) + "\n";
}

crv::Result<std::string> sign(const KeyPair& key, std::string_view data, std::string_view trusted_comment) {
  // The comment takes up one line of the file; a newline in it would push the second signature off
  // the fourth line, where verify looks for it.
  if (trusted_comment.find('\n') != std::string_view::npos) return crv::fail("trusted comment must be one line");
  auto digest = blake2b512(data);
  if (!digest) return tl::unexpected(digest.error());
  auto sig = ed25519_sign(key.seed, *digest);
  if (!sig) return tl::unexpected(sig.error());
  // The comment is signed together with the raw signature, in the order in which verify joins
  // them.
  std::string global_message = *sig + std::string(trusted_comment);
  auto global = ed25519_sign(key.seed, global_message);
  if (!global) return tl::unexpected(global.error());
  // The data was hashed above, so the file is marked "ED" and never "Ed".
  std::string raw = "ED";
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
  raw += *sig;
  return "untrusted comment: signature from minisign secret key\n" + detail::base64_encode(raw) + "\n" +
         std::string(kTrusted) + std::string(trusted_comment) + "\n" + detail::base64_encode(*global) + "\n";
}

}  // namespace webshell::minisign
