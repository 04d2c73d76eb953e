#include "common/md5.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantle {
namespace {

TEST(Md5, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string text;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text.size();
    // Fed in uneven pieces, as a file read in chunks is: the same digest.
    Md5 md5;
    for (std::size_t at = 0; at < c.text.size(); at += 7) {
      md5.Update(c.text.data() + at, std::min<std::size_t>(7, c.text.size() - at));
    }
    EXPECT_EQ(md5.FinishHex(), c.hex) << c.text.size();
  }
}

TEST(Md5, HexBothWays) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(LowerHex(bytes, sizeof bytes), "000fa5ff");
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
    for (int v = 0; v < 16; ++v) EXPECT_EQ(HexDigitValue(digits[v]), v) << digits[v];
  }
  for (char c : {'g', 'G', ' ', '/', ':', '@', '`'}) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace vantle
