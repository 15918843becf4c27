/*
 * Checks the text, JSON, literal and binary forms of UUID, its lenient parser, its ordering and
 * its random generator. The tests share kSample and kSampleText, one identifier as bytes and as
 * text, so each serves as the expected value for the other. UUIDFromString yields a Result, while
 * SetString, UnmarshalJSON and Unmarshal write into an existing identifier and return a
 * base::Error that is true on failure, so EXPECT_TRUE on such a call expects a refusal.
 */
#include "vesk/api/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vesk::api {
namespace {

const UUID kSample(std::array<uint8_t, 16>{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4,
                                           0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00});
constexpr std::string_view kSampleText = "123e4567-e89b-12d3-a456-426614174000";

TEST(UUIDTest, TextForms) {
  UUID zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(zero.MarshalJSON(), "\"00000000-0000-0000-0000-000000000000\"");
  EXPECT_EQ(kSample.String(), kSampleText);
  EXPECT_EQ(kSample.MarshalText(), kSampleText);
  EXPECT_FALSE(kSample.IsZero());
  EXPECT_EQ(base::Format("%v|%s", kSample, kSample),
            std::string(kSampleText) + "|" + std::string(kSampleText));
  UUID lit;
  // Bytes of the literal form are not padded: a zero byte reads 0x0, not 0x00.
  lit[1] = 0x2a;
  EXPECT_EQ(
      lit.LiteralString(),
      "api.UUID{0x0, 0x2a, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}");
}

TEST(UUIDTest, LenientParseAcceptsAnyLayout) {
  // Separators may be missing, doubled or of another kind, but in each layout they fall between
  // whole bytes, never inside a pair of digits.
  for (const char* text :
       {"123E4567-E89B-12D3-A456-426614174000", "123e4567e89b12d3a456426614174000",
        "{123e4567-e89b-12d3-a456-426614174000}", "12 3e 45 67-e8-9b 12d3 a456--426614174000"}) {
    auto u = UUIDFromString(text);
    ASSERT_TRUE(u.ok()) << text << ": " << u.error().Text();
    EXPECT_EQ(*u, kSample) << text;
    EXPECT_EQ(u->String(), kSampleText);
  }
}

TEST(UUIDTest, ParseErrorsCarryExactCounts) {
  // The scanned count is the index of the digit that could not be used. A lone digit at 34 is "too
  // few" when the input ends there, but "uneven" when a hyphen follows it. In the "urn:uuid:" case
  // the letters u, r, n and i are skipped, and the d at index 7 is a hexadecimal digit followed by
  // a colon.
  struct Case {
    std::string text;
    std::string want;
    UUIDParseError::Kind kind;
  } cases[] = {
      {"123e4567-e89b-12d3-a456-42661417400",
       "invalid UUID: too few bytes (scanned characters: 34, written bytes: 15, string length: 35)",
       UUIDParseError::Kind::kTooFewBytes},
      {"123e4567-e89b-12d3-a456-4266141740001",
       "invalid UUID: too many bytes (scanned characters: 36, written bytes: 16, string length: "
       "37)",
       UUIDParseError::Kind::kTooManyBytes},
      {"123e4567-e89b-12d3-a456-42661417400-",
       "invalid UUID: uneven hexadecimal bytes (scanned characters: 34, written bytes: 15, string "
       "length: 36)",
       UUIDParseError::Kind::kUnevenHexBytes},
      {"1-23e4567-e89b-12d3-a456-426614174000",
       "invalid UUID: uneven hexadecimal bytes (scanned characters: 0, written bytes: 0, string "
       "length: 37)",
       UUIDParseError::Kind::kUnevenHexBytes},
      {"urn:uuid:123e4567-e89b-12d3-a456-426614174000",
       "invalid UUID: uneven hexadecimal bytes (scanned characters: 7, written bytes: 0, string "
       "length: 45)",
       UUIDParseError::Kind::kUnevenHexBytes},
      {"",
       "invalid UUID: too few bytes (scanned characters: 0, written bytes: 0, string length: 0)",
       UUIDParseError::Kind::kTooFewBytes},
  };
  for (const auto& c : cases) {
    auto u = UUIDFromString(c.text);
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(u.error().Text(), c.want);
    const auto* detail = u.error().Detail<UUIDParseError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->kind, c.kind);
  }
  EXPECT_THROW(MustUUIDFromString("nope"), base::ErrorException);
  EXPECT_EQ(MustUUIDFromString(kSampleText), kSample);
}

TEST(UUIDTest, FailedSetStringKeepsTheBytesWritten) {
  UUID u;
  // Filling with 0xff tells a byte the parser left alone from one it wrote or cleared.
  u.bytes().fill(0xff);
  EXPECT_TRUE(u.SetString("0102-zz"));
  EXPECT_EQ(u[0], 0x01);
  EXPECT_EQ(u[1], 0x02);
  EXPECT_EQ(u[2], 0xff);
}

TEST(UUIDTest, UnmarshalJSONDropsTheOuterBytesUnseen) {
  UUID u;
  EXPECT_FALSE(u.UnmarshalJSON("x123e4567-e89b-12d3-a456-426614174000x"));
  EXPECT_EQ(u, kSample);
  UUID n = kSample;
  // Without its outer bytes "null" becomes "ul", which holds no hexadecimal digit, hence two
  // scanned and none written.
  base::Error err = n.UnmarshalJSON("null");
  EXPECT_EQ(
      err.Text(),
      "invalid UUID: too few bytes (scanned characters: 2, written bytes: 0, string length: 2)");
  UUID short_value = kSample;
  EXPECT_TRUE(short_value.UnmarshalJSON("7"));
  EXPECT_EQ(short_value, kSample);
}

TEST(UUIDTest, BinaryForm) {
  struct Case {
    size_t length;
    bool ok;
    bool changed;
  } cases[] = {{0, true, false}, {15, false, false}, {16, true, true}, {17, false, false}};
  for (const auto& c : cases) {
    UUID u = kSample;
    // The 0xab filler differs from kSample, so a changed value proves that the input was copied.
    std::vector<uint8_t> data(c.length, 0xab);
    base::Error err = u.Unmarshal(data);
    EXPECT_EQ(err.ok(), c.ok) << c.length;
    if (!c.ok) {
      EXPECT_TRUE(err.Is(ErrInvalidUUID()));
      EXPECT_EQ(err.Text(), "Invalid UUID");
    }
    EXPECT_EQ(u != kSample, c.changed) << c.length;
  }
  std::array<uint8_t, 17> buf{};
  ASSERT_EQ(kSample.MarshalTo(buf).value(), 16u);
  EXPECT_EQ(std::memcmp(buf.data(), kSample.bytes().data(), 16), 0);
  std::array<uint8_t, 15> short_buf{};
  EXPECT_FALSE(kSample.MarshalTo(short_buf).ok());
  EXPECT_EQ(UUID::Size(&kSample), 16u);
  EXPECT_EQ(UUID::Size(nullptr), 0u);
}

TEST(UUIDTest, CompareIsUnsigned) {
  UUID hi, lo;
  // As signed bytes 0x80 would be -128 and sort below 0x7f.
  hi[0] = 0x80;
  lo[0] = 0x7f;
  EXPECT_EQ(hi.Compare(lo), 1);
  EXPECT_EQ(lo.Compare(hi), -1);
  EXPECT_EQ(hi.Compare(hi), 0);
  EXPECT_GT(hi, lo);
}

TEST(UUIDTest, V4SetsVersionAndVariant) {
  UUID previous;
  for (int i = 0; i < 500; ++i) {
    auto u = UUIDV4();
    ASSERT_TRUE(u.ok());
    const std::string s = u->String();
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, whose top
    // two bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
    EXPECT_NE(*u, previous);
    previous = *u;
  }
}

}  // namespace
}  // namespace vesk::api
