#include "vesk/tools/pem.h"

#include <string>

#include <gtest/gtest.h>

namespace vesk::tools {
namespace {

TEST(PemTest, DecodeGivesTheFirstBlockOfAnyType) {
  const std::string first = EncodePEM("CERTIFICATE REQUEST", "\x01\x02\x03");
  const std::string second = EncodePEM("CERTIFICATE", "\x04");
  auto block = DecodePEM("preamble\n" + first + second);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->type, "CERTIFICATE REQUEST");
  EXPECT_EQ(block->bytes, "\x01\x02\x03");

  EXPECT_FALSE(DecodePEM("-----BEGIN CERTIFICATE-----\nnot base64!\n"));
  EXPECT_FALSE(DecodePEM(""));
}

TEST(PemTest, EncodeWrites64CharacterLines) {
  const std::string pem = EncodePEM("EC PRIVATE KEY", std::string(100, 'x'));
  EXPECT_EQ(pem,
            "-----BEGIN EC PRIVATE KEY-----\n"
            "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
            "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
            "eHh4eA==\n"
            "-----END EC PRIVATE KEY-----\n");
}

}  // namespace
}  // namespace vesk::tools
