// Release tool for update signatures.
//
//   webshell_sign keygen <secret-key-file> <public-key-b64-file>
//   webshell_sign sign <secret-key-file> <file> [trusted comment]   -> <file>.sig
//
// The secret key file is encrypted with a password (scrypt) taken from the
// environment variable CORVANE_SIGNING_PASSWORD; it is written with mode 0600
// and never belongs in the repository. The public-key file holds the base64 of a
// minisign public-key file, the form the application configuration carries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "../src/base64.hpp"
#include "webshell/minisign.hpp"

using namespace webshell;

namespace {

// Start of the decoded key, 83 bytes in all: magic at 0, salt at 2, scrypt cost at 34, key id at
// 35, masked seed at 43, check bytes at 75. keygen and sign_file must agree on these offsets.
constexpr std::string_view kMagic = "CS";
// Base-2 logarithm of the scrypt cost, here 65536. It is stored in each key file, so changing it
// affects new keys only.
constexpr uint8_t kLogN = 16;

// An empty password counts as unset.
std::string password() {
  const char* pw = std::getenv("CORVANE_SIGNING_PASSWORD");
  if (!pw || !*pw) {
    std::cerr << "set CORVANE_SIGNING_PASSWORD to the signing key's password\n";
    std::exit(2);
  }
  return pw;
}

// Gives 32 bytes, one for each seed byte. With block size 8, scrypt needs about 128 * 8 * 2^log_n
// bytes: 64 MiB for 16, while 18 would exceed the 256 MiB limit and fail.
std::string keystream(const std::string& pw, const unsigned char* salt, uint8_t log_n) {
  unsigned char out[32];
  if (EVP_PBE_scrypt(pw.data(), pw.size(), salt, 32, uint64_t(1) << log_n, 8, 1, 256ull << 20, out, sizeof out) != 1) {
    std::cerr << "scrypt failed\n";
    std::exit(1);
  }
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The first 8 bytes of SHA-256 over key id and seed. Unmasking with a wrong password still yields
// 32 plausible bytes, and this value is what tells them from the real seed.
std::string check_bytes(const minisign::KeyPair& kp) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  std::string in(reinterpret_cast<const char*>(kp.key_id.data()), 8);
  in.append(reinterpret_cast<const char*>(kp.seed.data()), 32);
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return std::string(reinterpret_cast<char*>(d), 8);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_private(const std::string& path, const std::string& content) {
  // O_EXCL refuses a path that exists, so an earlier secret key is not overwritten; the mode
  // applies from creation, leaving no moment with wider access.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()) || ::close(fd) != 0) {
    std::cerr << "cannot create " << path << " (it must not exist yet): " << std::strerror(errno) << "\n";
    std::exit(1);
  }
}

int keygen(const std::string& secret_path, const std::string& public_path) {
  std::string pw = password();
  auto kp = minisign::generate_key_pair();
  if (!kp) {
    std::cerr << kp.error().full() << "\n";
    return 1;
  }
  unsigned char salt[32];
  // A fresh salt gives each key its own keystream, even when the password is reused.
  if (RAND_bytes(salt, sizeof salt) != 1) return 1;
  std::string ks = keystream(pw, salt, kLogN);
  std::string raw(kMagic);
  raw.append(reinterpret_cast<char*>(salt), 32);
  raw += char(kLogN);
  raw.append(reinterpret_cast<const char*>(kp->key_id.data()), 8);
  // XOR is its own inverse, so sign_file recovers the seed with the same operation. The key id
  // before it stays readable without the password.
  for (int i = 0; i < 32; ++i) raw += char(kp->seed[i] ^ uint8_t(ks[i]));
  raw += check_bytes(*kp);
  // Written before the public file: if the secret path already exists the program exits here, and
  // the public file is left as it was.
  write_private(secret_path, "untrusted comment: corvane update-signing secret key " +
                                 minisign::key_id_hex(kp->key_id) + "\n" + detail::base64_encode(raw) + "\n");
  std::ofstream(public_path) << detail::base64_encode(minisign::public_key_file(kp->public_key())) << "\n";
  std::cout << "key id " << minisign::key_id_hex(kp->key_id) << "\n";
  return 0;
}

int sign_file(const std::string& secret_path, const std::string& file, std::string trusted) {
  std::string text = read_all(secret_path);
  // The first line is the comment; a text without a line break is taken as bare base64.
  auto nl = text.find('\n');
  auto raw = detail::base64_decode(nl == std::string::npos ? text : text.substr(nl + 1));
  // The exact size is checked before the fixed offsets below are read.
  if (!raw || raw->size() != 2 + 32 + 1 + 8 + 32 + 8 || raw->compare(0, 2, kMagic) != 0) {
    std::cerr << "not a secret key file: " << secret_path << "\n";
    return 1;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // Salt and cost come from the file, not from kLogN, so keys made with another cost still open.
  std::string ks = keystream(password(), bytes + 2, bytes[34]);
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> seed{};
  std::memcpy(key_id.data(), bytes + 35, 8);
  for (int i = 0; i < 32; ++i) seed[i] = bytes[43 + i] ^ uint8_t(ks[i]);
  auto kp = minisign::key_pair_from_seed(seed, key_id);
  if (!kp || check_bytes(*kp) != raw->substr(75, 8)) {
    std::cerr << "wrong password for " << secret_path << "\n";
    return 1;
  }
  std::string data = read_all(file);
  if (trusted.empty()) {
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // kept; "out/app.bin" becomes "app.bin".
    std::string base = file.substr(file.find_last_of('/') + 1);
    trusted = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + base;
  }
  auto sig = minisign::sign(*kp, data, trusted);
  if (!sig) {
    std::cerr << sig.error().full() << "\n";
    return 1;
  }
  std::ofstream(file + ".sig") << *sig;
  std::cout << "wrote " << file << ".sig\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
  // An empty trusted comment is the same as none: sign_file then builds the default from time and
  // file name.
  if (cmd == "sign" && (argc == 4 || argc == 5)) return sign_file(argv[2], argv[3], argc == 5 ? argv[4] : "");
  std::cerr << "usage: webshell_sign keygen <secret-key-file> <public-key-b64-file>\n"
               "       webshell_sign sign <secret-key-file> <file> [trusted comment]\n";
  return 2;
}
