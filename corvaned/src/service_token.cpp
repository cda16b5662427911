/*
 * Draws random bytes from OpenSSL, writes them as lower-case hex and exports the result to the
 * process environment, which child processes inherit by default.
 */
#include "corvaned/service_token.hpp"

#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

#include "corvaned/fatal.hpp"

namespace corvaned::service_token {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) fatal("secure random generator failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High half first, two digits for each byte: 0x0A becomes "0a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string mint() {
  std::string token = random_hex(32);
  if (::setenv("CORVANE_SERVICE_TOKEN", token.c_str(), 1) != 0) fatal("failed to export CORVANE_SERVICE_TOKEN");
  return token;
}

}  // namespace corvaned::service_token
