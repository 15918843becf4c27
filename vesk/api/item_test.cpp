#include "vesk/api/item.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vesk::api {
namespace {

TEST(ChecksumTest, KnownValuesAndContinuation) {
  EXPECT_EQ(Checksum{}.Update("").value, 0u);
  const Checksum check = Checksum{}.Update("123456789");
  EXPECT_EQ(check.value, 0xE3069283u);
  EXPECT_EQ(check.Update("").value, 0xE3069283u);
  EXPECT_EQ(Checksum{}.Update("1234").Update("56789"), check);
  EXPECT_EQ(base::Format("0x%x", check), "0xe3069283");
}

// The hardware loops fold 64-byte blocks, or join three streams over long blocks: compare them
// with the table loop on lengths around the block sizes and at every alignment.
TEST(ChecksumTest, HardwareLoopMatchesTable) {
  if (!detail::HaveCrc32cInstruction()) GTEST_SKIP() << "no crc32 instruction";
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3 * 8192 * 2 + 3 * 256 + 64);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t len : std::vector<size_t>{0,
                                        1,
                                        7,
                                        8,
                                        9,
                                        15,
                                        16,
                                        63,
                                        64,
                                        65,
                                        79,
                                        80,
                                        127,
                                        128,
                                        767,
                                        768,
                                        769,
                                        3 * 8192 - 1,
                                        3 * 8192,
                                        3 * 8192 + 3 * 256 + 13,
                                        data.size() - 8}) {
    for (size_t offset = 0; offset < 8; ++offset) {
      const uint32_t seed = static_cast<uint32_t>(len * 31 + offset);
      const uint32_t want = detail::Crc32cTable(seed, data.data() + offset, len);
      EXPECT_EQ(detail::Crc32cHardware(seed, data.data() + offset, len), want)
          << len << "@" << offset;
      EXPECT_EQ(detail::Crc32cStreams(seed, data.data() + offset, len), want)
          << len << "@" << offset;
    }
  }
}

TEST(ItemEncodingTest, TextForms) {
  struct Case {
    int32_t value;
    std::string name, text;
  } cases[] = {{0, "ItemBinary", "binary"},
               {1, "ItemText", "text"},
               {2, "ItemJSON", "json"},
               {5, "ItemEncoding(5)", "encoding(5)"},
               {-1, "ItemEncoding(-1)", "encoding(-1)"}};
  for (const auto& c : cases) {
    const auto e = static_cast<ItemEncoding>(c.value);
    EXPECT_EQ(String(e), c.name);
    EXPECT_EQ(MarshalText(e), c.text);
  }
  for (const char* json : {"JSON", "json", "Json"}) {
    ItemEncoding e = ItemEncoding::ItemBinary;
    EXPECT_TRUE(UnmarshalText(e, json).ok()) << json;
    EXPECT_EQ(e, ItemEncoding::ItemJSON);
  }
  ItemEncoding e = ItemEncoding::ItemText;
  EXPECT_TRUE(UnmarshalText(e, "BINARY").ok());
  EXPECT_EQ(e, ItemEncoding::ItemBinary);
  EXPECT_TRUE(UnmarshalText(e, "te\xE2\x84\xAAt").ok() == false);  // Kelvin sign is a k, not an x
  EXPECT_TRUE(UnmarshalText(e, "Binary\xC5\xBF").ok() == false);
  base::Error err = UnmarshalText(e, "xml");
  EXPECT_EQ(err.Text(), "Invalid ItemEncoding: 'xml'");
  EXPECT_EQ(e, ItemEncoding::ItemBinary);
  EXPECT_EQ(EnvelopeMaxSize, 768000);
}

}  // namespace
}  // namespace vesk::api
