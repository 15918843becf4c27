/*
 * Checks how a scalar's text, style and tag together decide its typed value. Tables pair an input
 * with the YamlValue it must give, and equality covers the kind as well as the contents, so an
 * integer where a float is due fails. Plain text comes first, then quoted text, numbers beyond
 * their range, and tagged scalars. The tests share no state and may run in any order.
 */
#include "config/yaml_scalar.h"

#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace config {
namespace {

// Near misses such as "nULL", "0x", "0o8", "1e" and "4222 " must fall back to strings, not errors.
// "1e-400" is too small for a double and gives 0.0, while a number too large is an error
// (NumbersOutOfRangeAreErrors).
TEST(ResolveYamlScalarTest, PlainScalarsFollowTheCoreSchema) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    // Filled through YamlValue's implicit constructors, so the C++ type of each literal picks the
    // expected kind: "yes" is a string, int64_t{0} an int, 0.5 a float.
    YamlValue want;
  } cases[] = {
      {"", YamlValue()},
      {"~", YamlValue()},
      {"null", YamlValue()},
      {"Null", YamlValue()},
      {"NULL", YamlValue()},
      {"nULL", "nULL"},
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"false", false},
      {"False", false},
      {"FALSE", false},
      {"tRUE", "tRUE"},
      // YAML 1.1 spellings stay text.
      {"yes", "yes"},
      {"off", "off"},
      {"0", int64_t{0}},
      {"-17", int64_t{-17}},
      {"+17", int64_t{17}},
      {"012", int64_t{12}},  // decimal, not octal
      {"0o17", int64_t{15}},
      {"0x1F", int64_t{31}},
      {"0xff", int64_t{255}},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0b101", "0b101"},
      {"1_000", "1_000"},
      {"-0x1", "-0x1"},
      {"0x", "0x"},
      {"1.5", 1.5},
      {"-1.5", -1.5},
      {".5", 0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"1.5E-2", 0.015},
      {"+.inf", inf},
      {".Inf", inf},
      {"-.INF", -inf},
      {"1e-400", 0.0},
      {"1e", "1e"},
      {".", "."},
      {"1.2.3", "1.2.3"},
      {"300ms", "300ms"},
      {"nats://localhost:4222", "nats://localhost:4222"},
      {"-", "-"},
      {"0o8", "0o8"},
      {"1:30", "1:30"},
      {"e3", "e3"},
      {"4222 ", "4222 "},
  };
  for (const Case& c : cases) {
    auto got = ResolveYamlScalar(c.text, /*quoted=*/false);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text << " gave " << got->text();
  }
  // NaN equals nothing, itself included, so it cannot be a row of the table. The kind is checked
  // first, then the number with isnan.
  auto nan = ResolveYamlScalar(".NaN", false);
  ASSERT_TRUE(nan.ok() && nan->AsFloat() != nullptr);
  EXPECT_TRUE(std::isnan(*nan->AsFloat()));
}

// Every text but "abc" would be a null, bool, int or float if plain, so only the flag can make
// these strings.
TEST(ResolveYamlScalarTest, QuotedScalarsAreAlwaysStrings) {
  for (const char* text : {"", "true", "null", "~", "12", "0x1F", "1.5", ".inf", "abc"}) {
    auto got = ResolveYamlScalar(text, /*quoted=*/true);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, YamlValue(text)) << text;
  }
}

// The decimal integers lie one past each end of int64; their neighbours ...807 and -...808 are
// accepted in the first test. 1e400 exceeds the largest double, about 1.8e308.
TEST(ResolveYamlScalarTest, NumbersOutOfRangeAreErrors) {
  for (const char* text :
       {"9223372036854775808", "-9223372036854775809", "0x10000000000000000", "1e400", "-1e400"}) {
    auto got = ResolveYamlScalar(text, false);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Text(), base::Format("YAML number %q is out of range", text));
  }
}

TEST(ResolveYamlScalarTest, TagsForceOrRejectTheKind) {
  // "12" becomes an int, a string or the float 12.0 by its tag alone. In "YmFk/w==", the group
  // "YmFk" gives "bad" and "/w==" the single byte 0xff; with one '=' fewer the input is refused.
  struct Case {
    std::string text, tag;
    std::optional<YamlValue> want;  // nullopt: an error
  } cases[] = {
      {"12", "", int64_t{12}},
      {"12", "!", "12"},
      {"12", "tag:yaml.org,2002:str", "12"},
      {"12", "tag:yaml.org,2002:int", int64_t{12}},
      {"12", "tag:yaml.org,2002:float", 12.0},
      {"1.5", "tag:yaml.org,2002:float", 1.5},
      {"True", "tag:yaml.org,2002:bool", true},
      {"~", "tag:yaml.org,2002:null", YamlValue()},
      {"abc", "tag:yaml.org,2002:int", std::nullopt},
      {"1.5", "tag:yaml.org,2002:int", std::nullopt},
      {"yes", "tag:yaml.org,2002:bool", std::nullopt},
      {"x", "tag:yaml.org,2002:null", std::nullopt},
      {"x", "!custom", std::nullopt},
      {"x", "tag:yaml.org,2002:timestamp", std::nullopt},
      {"YmFk/w==", "tag:yaml.org,2002:binary", "bad\xff"},
      {"YmFk\n /w =\t=\n", "tag:yaml.org,2002:binary", "bad\xff"},
      {"", "tag:yaml.org,2002:binary", ""},
      {"YmFk/w=", "tag:yaml.org,2002:binary", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ResolveYamlScalarTagged(c.text, c.tag);
    // For these rows just the failure counts; the wording of errors is checked after the loop.
    if (!c.want) {
      EXPECT_FALSE(got.ok()) << c.text << " " << c.tag;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << " " << c.tag << ": " << got.error().Text();
    EXPECT_EQ(*got, *c.want) << c.text << " " << c.tag;
  }
  EXPECT_EQ(ResolveYamlScalarTagged("abc", "tag:yaml.org,2002:int").error().Text(),
            R"(YAML scalar "abc" is not a valid !!int)");
  // The byte offset counts from 0: 'Y' is 0, 'm' is 1 and '!' is 2.
  EXPECT_EQ(ResolveYamlScalarTagged("Ym!k", "tag:yaml.org,2002:binary").error().Text(),
            R"(YAML scalar "Ym!k" is not a valid !!binary: invalid Base64 data at input byte 2)");
  EXPECT_EQ(ResolveYamlScalarTagged("x", "!custom").error().Text(),
            R"(unsupported YAML tag "!custom")");
}

}  // namespace
}  // namespace config
