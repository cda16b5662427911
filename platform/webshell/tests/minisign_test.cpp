/*
 * Signs data with freshly generated keys, then checks that verify accepts the genuine signature in
 * both text forms and refuses altered ones with an exact error text. The fixture makes two
 * unrelated key pairs before each test: key signs, and other plays the wrong signer. Public keys
 * are also taken through their file and setting forms.
 */
#include "webshell/minisign.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "../src/base64.hpp"

namespace webshell::minisign {
namespace {

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    auto kp = generate_key_pair();
    ASSERT_TRUE(kp);
    key = *kp;
    auto other_kp = generate_key_pair();
    ASSERT_TRUE(other_kp);
    other = *other_kp;
  }
  KeyPair key, other;
  // 12 bytes, the zero, and 11 more make 24. Without the count the string would end at the zero.
  const std::string data = std::string("update bytes\0with a zero", 24);
};

TEST_F(Minisign, SignedDataVerifiesInBothFileForms) {
  auto sig = sign(key, data, "timestamp:1\tfile:app");
  ASSERT_TRUE(sig);
  auto pub = parse_public_key(public_key_file(key.public_key()));
  ASSERT_TRUE(pub);
  EXPECT_TRUE(verify(*pub, data, *sig));
  EXPECT_TRUE(verify(*pub, data, detail::base64_encode(*sig)));  // as update feeds carry it
  auto from_setting = decode_public_key_setting(detail::base64_encode(public_key_file(key.public_key())));
  ASSERT_TRUE(from_setting);
  EXPECT_TRUE(verify(*from_setting, data, *sig));
}

TEST_F(Minisign, RefusesEveryTampering) {
  auto sig = sign(key, data, "timestamp:1\tfile:app");
  ASSERT_TRUE(sig);
  std::string flipped_data = data;
  flipped_data[0] ^= 1;
  std::string forged_comment = *sig;
  // The replacement has the same 8 characters in length, so the file keeps its layout and the
  // comment's text is the sole difference.
  forged_comment.replace(forged_comment.find("file:app"), 8, "file:evl");
  auto other_sig = sign(other, data, "timestamp:1\tfile:app");
  ASSERT_TRUE(other_sig);
  // the other key's signature presented under our key id
  std::string raw_line = other_sig->substr(other_sig->find('\n') + 1);
  raw_line = raw_line.substr(0, raw_line.find('\n'));
  std::string raw = *detail::base64_decode(raw_line);
  // The decoded line starts with 2 algorithm bytes, followed by the 8-byte key id. Overwriting the
  // id gets past the id comparison, so the refusal has to come from the signature check itself.
  std::memcpy(raw.data() + 2, key.key_id.data(), 8);
  std::string spoofed = *other_sig;
  spoofed.replace(spoofed.find(raw_line), raw_line.size(), detail::base64_encode(raw));

  // The exact texts show which step refused: a foreign key id is reported as a mismatch, while the
  // same signature under our id fails verification.
  struct Case {
    std::string name, data, sig, error;
  } cases[] = {
      {"changed data", flipped_data, *sig, "signature verification failed"},
      {"changed trusted comment", data, forged_comment,
       "signature verification failed: trusted comment does not match"},
      {"other key", data, *other_sig, "signature was made with another key (key id mismatch)"},
      {"other key, our id", data, spoofed, "signature verification failed"},
      {"empty", data, "", "invalid signature: malformed signature file"},
      {"garbage", data, "untrusted comment: x\n!!!\n", "invalid signature: malformed signature file"},
      {"not base64", data, "%%%", "invalid signature: neither a signature file nor its base64"},
  };
  auto pub = key.public_key();
  for (const auto& c : cases) {
    auto r = verify(pub, c.data, c.sig);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().full(), c.error) << c.name;
  }
}

TEST_F(Minisign, PublicKeyParsing) {
  std::string file = public_key_file(key.public_key());
  // Drops the comment line, since the key line alone must parse too.
  auto bare = parse_public_key(file.substr(file.find('\n') + 1));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, key.key);
  EXPECT_EQ(bare->key_id, key.key_id);
  // "AAAA" is valid base64 but decodes to 3 bytes, too short to hold even the key id.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(decode_public_key_setting("not base64 at all!"));
}

}  // namespace
}  // namespace webshell::minisign
