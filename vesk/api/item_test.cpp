/*
 * Checks the CRC-32C checksum and the text forms of the item encodings. The checksum is tested
 * first against fixed values and then by running each loop the processor offers against the plain
 * table loop on the same random bytes. The generator has a fixed seed, so a failing length, offset
 * and starting CRC come up again on the next run.
 */
#include "vesk/api/item.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vesk::api {
namespace {

TEST(ChecksumTest, KnownValuesAndContinuation) {
  EXPECT_EQ(Checksum{}.Update("").value, 0u);
  const Checksum check = Checksum{}.Update("123456789");
  // The well-known CRC-32C check value for the nine digits "123456789".
  EXPECT_EQ(check.value, 0xE3069283u);
  EXPECT_EQ(check.Update("").value, 0xE3069283u);
  // Splitting the input must not matter, since the second call goes on from the first one's CRC.
  EXPECT_EQ(Checksum{}.Update("1234").Update("56789"), check);
  EXPECT_EQ(base::Format("0x%x", check), "0xe3069283");
}

// Every loop this processor can run against the table loop, continuing random CRCs: lengths
// around the block sizes of the stream and fold loops and random ones, at every alignment
// within a word and at random ones within a cache line.
TEST(ChecksumTest, EveryLoopMatchesTheTable) {
  std::mt19937 rng(7);
  // Offsets reach 63 and lengths data.size() - 64, so the bytes read always end inside the buffer.
  std::vector<uint8_t> data(3 * 8192 * 2 + 3 * 256 + 1024);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths = {0,
                                 1,
                                 7,
                                 8,
                                 9,
                                 15,
                                 16,
                                 17,
                                 63,
                                 64,
                                 65,
                                 255,
                                 256,
                                 257,
                                 511,
                                 512,
                                 513,
                                 767,
                                 768,
                                 769,
                                 1023,
                                 1024,
                                 1025,
                                 1039,
                                 2047,
                                 3 * 8192 - 1,
                                 3 * 8192,
                                 3 * 8192 + 3 * 256 + 13,
                                 data.size() - 64};
  for (int i = 0; i < 100; ++i) lengths.push_back(rng() % (data.size() - 64));
  const auto loops = detail::Crc32cLoops();
  // The table loop is the reference below and has to be present, so the test stops here without
  // it.
  ASSERT_EQ(loops.back().name, "table");
  for (const auto& loop : loops) {
    for (size_t len : lengths) {
      std::vector<size_t> offsets = {0, 1, 2, 3, 4, 5, 6, 7};
      // Gives offsets 8 to 63, beyond the eight word alignments already listed.
      for (int i = 0; i < 3; ++i) offsets.push_back(8 + rng() % 56);
      for (size_t offset : offsets) {
        // A random starting CRC also catches a loop that is right only when it starts from zero.
        const uint32_t seed = static_cast<uint32_t>(rng());
        EXPECT_EQ(loop.run(seed, data.data() + offset, len),
                  detail::Crc32cTable(seed, data.data() + offset, len))
            << loop.name << ": " << len << " bytes at offset " << offset;
      }
    }
  }
  // Goes through the public Update, which picks its own loop, over the whole buffer.
  EXPECT_EQ(Checksum{5}.Update(std::span(data)).value,
            detail::Crc32cTable(5, data.data(), data.size()));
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
    // The enum has int32_t as its fixed underlying type, so values without an enumerator, such as
    // 5 and -1, are valid to hold.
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
  // The word matches in full, but the two bytes of the long s are left over, so the text is
  // refused.
  EXPECT_TRUE(UnmarshalText(e, "Binary\xC5\xBF").ok() == false);
  base::Error err = UnmarshalText(e, "xml");
  EXPECT_EQ(err.Text(), "Invalid ItemEncoding: 'xml'");
  // Still the value set by "BINARY": the three failed calls above left it alone.
  EXPECT_EQ(e, ItemEncoding::ItemBinary);
  EXPECT_EQ(EnvelopeMaxSize, 768000);
}

}  // namespace
}  // namespace vesk::api
