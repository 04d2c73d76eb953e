#pragma once
// MD5 digests and their lowercase hex text: file hashes and stable test ids.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

// The bytes as lowercase hex digits, two per byte.
std::string LowerHex(const unsigned char* bytes, std::size_t count);

// The value of one hex digit (either case), or -1.
int HexDigitValue(char c);

// An MD5 computed over pieces fed one after another (a file read in chunks).
class Md5 {
 public:
  Md5();
  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far, as 32 lowercase hex digits. Ends the hashing.
  std::string FinishHex();

 private:
  // Room for the hashing state, so this header does not need OpenSSL's.
  alignas(8) std::array<unsigned char, 160> state_;
};

// MD5 of the text as 32 lowercase hex digits.
std::string Md5Hex(std::string_view text);

}  // namespace vantle
