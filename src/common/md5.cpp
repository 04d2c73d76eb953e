#include "common/md5.hpp"

// The plain MD5 functions, not the EVP interface: EVP brings every algorithm of OpenSSL's default
// provider into the program, and relocating their tables was most of a start's cost.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <new>

namespace vantle {
namespace {

MD5_CTX& Context(std::array<unsigned char, 160>& state) {
  static_assert(sizeof(MD5_CTX) <= sizeof(state) && alignof(MD5_CTX) <= 8);
  return *std::launder(reinterpret_cast<MD5_CTX*>(state.data()));
}

}  // namespace

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0x0f]);
  }
  return hex;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Md5::Md5() {
  MD5_Init(new (state_.data()) MD5_CTX);
}

void Md5::Update(const void* data, std::size_t size) {
  MD5_Update(&Context(state_), data, size);
}

std::string Md5::FinishHex() {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &Context(state_));
  return LowerHex(digest, MD5_DIGEST_LENGTH);
}

std::string Md5Hex(std::string_view text) {
  Md5 md5;
  md5.Update(text.data(), text.size());
  return md5.FinishHex();
}

}  // namespace vantle
