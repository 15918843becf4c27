/*
 * Runs the encoder and decoder over fixed pairs of bytes and text, then the decoder alone over
 * texts with skipped characters, padding and errors in both skip modes.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Base64Test, EncodesAndDecodesEveryTailLength) {
  // The last row passes its length because its bytes include a zero, where a plain literal would
  // be cut short. Its text uses both '/' and '+'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\xfe\x3e\x3f", 5), "/wD+Pj8="},
  };
  for (const auto& [bytes, text] : cases) {
    // The starting contents tell the two contracts apart: encoding appends after them, decoding
    // replaces them.
    std::string out = "kept:";
    Base64Encode(out, bytes);
    EXPECT_EQ(out, "kept:" + text);
    std::string back = "replaced";
    ASSERT_TRUE(Base64Decode(text, back).ok()) << text;
    EXPECT_EQ(back, bytes) << text;
  }
}

TEST(Base64Test, DecodingSkipsOnlyWhatItIsToldAndNamesTheBadByte) {
  // Offsets in the error texts count from zero over the whole text, skipped characters included.
  const struct {
    std::string text;
    Base64Skip skip;
    std::string want;  // the bytes, or the error text
  } cases[] = {
      {"Zm9v\r\nYmFy\n", Base64Skip::kLineBreaks, "foobar"},
      {"Zm9v YmFy", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 4"},
      {"Zm9v\tYmFy", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 4"},
      {" Zm9v\tY m\nF y ", Base64Skip::kWhiteSpace, "foobar"},
      {"Zg = = ", Base64Skip::kWhiteSpace, "f"},
      {"Zm8\n=", Base64Skip::kLineBreaks, "fo"},
      {"Zg=", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 2"},
      {"Zg=x", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 3"},
      {"Zm9v=", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 4"},
      {"Zg==Zg==", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 4"},
      {"Zm9vY", Base64Skip::kLineBreaks, "invalid Base64 data at input byte 5"},
      {"Zm-v", Base64Skip::kWhiteSpace, "invalid Base64 data at input byte 2"},
      {"Zm9v_w==", Base64Skip::kWhiteSpace, "invalid Base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    std::string out;
    const Error err = Base64Decode(c.text, out, c.skip);
    // A failure yields its message in place of the bytes, so one column serves both outcomes and
    // an unexpected error shows its text.
    EXPECT_EQ(err ? err.Text() : out, c.want) << c.text;
  }
}

}  // namespace
}  // namespace base
