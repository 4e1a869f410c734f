/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes each digest byte as two
 * lower-case hex digits, high nibble first; a failed digest throws std::runtime_error.
 */
#include "md5_hex.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace simulator {

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(),
                 nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace simulator
