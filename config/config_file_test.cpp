/*
 * Feeds YAML and JSON texts from memory to ParseConfigText and compares the resulting tree, or the
 * error text, with the expected one. Some tests also check key order, and one runs the same
 * configuration through both formats to show that the readers agree. The failing inputs sit in one
 * table that pins the whole message, except where the wording belongs to a parser library. The
 * tests share no state.
 */
#include "config/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace config {
namespace {

using List = ConfigValue::List;
using ::testing::StartsWith;

// The type follows the spelling: 0x1F is 31 and ~ is null, while quotes, a block scalar or !!str
// keep 12 a string. A bare `yes` stays a string too, and a key without a value holds null.
TEST(ParseConfigTextTest, YamlScalarsAreTypedAndQuotedOnesStayStrings) {
  const char* text = R"(plain_int: 12
double_quoted: "12"
single_quoted: '12'
hex: 0x1F
float: 1.50
flags: [true, "true", ~, "~", null, 'null', yes]
block: |
  12
explicit: !!str 12
empty:
url: nats://localhost:4222
)";
  auto got = ParseConfigText(text, "yaml", "c.yaml");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ConfigMap want{
      {"plain_int", 12},
      {"double_quoted", "12"},
      {"single_quoted", "12"},
      {"hex", 31},
      {"float", 1.5},
      {"flags", List{true, "true", ConfigValue(), "~", ConfigValue(), "null", "yes"}},
      {"block", "12\n"},
      {"explicit", "12"},
      {"empty", ConfigValue()},
      {"url", "nats://localhost:4222"},
  };
  EXPECT_EQ(*got, want) << ConfigValue(*got).LiteralString();
  // Order is compared separately, so the check does not depend on whether map equality looks at
  // it.
  EXPECT_EQ(got->Keys(), want.Keys());
}

// `tls.Timeout` and the later `tls` mapping meet in one mapping, with timeout first because it
// appears first. Only keys are lower-cased: the values Worker, A and B keep their case.
TEST(ParseConfigTextTest, KeysAreLowerCasedAtEveryDepthAndDotsMakeLevels) {
  const char* yaml = R"(Actors:
  MyActor:
    Kind: Worker
    Service:
      Settings:
        AutoSuccess: 1
        Outputs: [A, B]
tls.Timeout: 0.5
tls:
  Certificate: c.pem
)";
  const char* json = R"({"Actors": {"MyActor": {"Kind": "Worker",
    "Service": {"Settings": {"AutoSuccess": 1, "Outputs": ["A", "B"]}}}},
    "tls.Timeout": 0.5, "tls": {"Certificate": "c.pem"}})";
  ConfigMap want{
      {"actors",
       ConfigMap{{"myactor",
                  ConfigMap{{"kind", "Worker"},
                            {"service",
                             ConfigMap{{"settings", ConfigMap{{"autosuccess", 1},
                                                              {"outputs", List{"A", "B"}}}}}}}}}},
      {"tls", ConfigMap{{"timeout", 0.5}, {"certificate", "c.pem"}}},
  };
  for (auto [ext, text] : {std::pair{"yaml", yaml}, std::pair{"json", json}}) {
    auto got = ParseConfigText(text, ext, std::string("c.") + ext);
    ASSERT_TRUE(got.ok()) << ext << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << ext << ": " << ConfigValue(*got).LiteralString();
    EXPECT_EQ(got->Keys(), (std::vector<std::string>{"actors", "tls"})) << ext;
    EXPECT_EQ(got->Find("tls")->AsMap()->Keys(),
              (std::vector<std::string>{"timeout", "certificate"}))
        << ext;
  }
}

// The keys are not in alphabetical order, so a reader that sorted them would fail the Keys()
// check. "big" is the largest int64_t, the last value that number_unsigned accepts.
TEST(ParseConfigTextTest, JsonKindsAndOrder) {
  auto got = ParseConfigText(
      R"({"z": 1, "a": -2, "m": 2.5, "big": 9223372036854775807, "s": "x", "b": false,
          "n": null, "l": [1, "1", [true]], "e": {}})",
      "json", "c.json");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ConfigMap want{
      {"z", 1},          {"a", -2},    {"m", 2.5},     {"big", int64_t{9223372036854775807}},
      {"s", "x"},        {"b", false}, {"n", nullptr}, {"l", List{1, "1", List{true}}},
      {"e", ConfigMap()}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(got->Keys(), (std::vector<std::string>{"z", "a", "m", "big", "s", "b", "n", "l", "e"}));
}

// Such a text yields a null document, which YamlReader::Read turns into an empty mapping. An empty
// JSON text is an error instead, as the next test shows.
TEST(ParseConfigTextTest, EmptyYamlIsAnEmptyConfiguration) {
  for (const char* text : {"", "# only a comment\n", "---\n"}) {
    auto got = ParseConfigText(text, "yml", "c.yml");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_TRUE(got->empty());
  }
}

TEST(ParseConfigTextTest, BadInputNamesTheFileAndThePosition) {
  struct Case {
    std::string ext, text, want;
    bool prefix_only;  // the tail is the parser library's own wording
  } cases[] = {
      {"yaml", "a: [1\nb: 2\n", R"(Could not parse config file "f" at line 2, column 2: )", true},
      {"yaml", "a: 1\n  b: 2\n", R"(Could not parse config file "f" at line 2, column 4: )", true},
      {"yaml", "a: 1\nA: 2\n",
       R"(Could not parse config file "f" at line 2, column 1: key "a" is given twice (keys are case-insensitive and '.' separates levels))",
       false},
      {"yaml", "x:\n  a.b: 1\n  a:\n    B: 2\n",
       R"(Could not parse config file "f" at line 3, column 3: key "x.a.b" is given twice (keys are case-insensitive and '.' separates levels))",
       false},
      {"yaml", "a: 1\n---\nb: 2\n",
       R"(Could not parse config file "f" at line 2, column 1: a config file holds one YAML document; a second one starts here)",
       false},
      {"yaml", "- a\n- b\n",
       R"(Could not parse config file "f" at line 1, column 1: the top level is not a mapping)",
       false},
      {"yaml", "a:\n  n: 99999999999999999999\n",
       R"(Could not parse config file "f" at line 2, column 6: YAML number "99999999999999999999" is out of range)",
       false},
      {"yaml", "a: !!int abc\n",
       R"(Could not parse config file "f" at line 1, column 4: YAML scalar "abc" is not a valid !!int)",
       false},
      {"yaml", "a: !secret x\n",
       R"(Could not parse config file "f" at line 1, column 4: unsupported YAML tag "!secret")",
       false},
      {"yaml", "? [a, b]\n: 1\n",
       R"(Could not parse config file "f" at line 1, column 3: a mapping key must be a scalar)",
       false},
      {"json", "{\"a\": 1,\n \"b\": }\n",
       R"(Could not parse config file "f" at line 2, column 7: )", true},
      {"json", "", R"(Could not parse config file "f" at line 1, column 1: )", true},
      {"json", R"({"a": {"x": 1}, "A": {"X": 2}})",
       R"(Could not parse config file "f": key "a.x" is given twice (keys are case-insensitive and '.' separates levels))",
       false},
      {"json", R"({"n": 18446744073709551615})",
       R"(Could not parse config file "f": number 18446744073709551615 is out of range)", false},
      {"json", "{\n  \"f\": -1e400}",
       R"(Could not parse config file "f" at line 2, column 13: number overflow parsing '-1e400')",
       false},
      {"json", "[1, 2]", R"(Could not parse config file "f": the top level is not an object)",
       false},
      {"json", std::string(2000, '[') + std::string(2000, ']'),
       R"(Could not parse config file "f": nesting deeper than 1000 levels)", false},
  };
  for (const Case& c : cases) {
    auto got = ParseConfigText(c.text, c.ext, "f");
    ASSERT_FALSE(got.ok()) << c.text;
    if (c.prefix_only) {
      EXPECT_THAT(got.error().Text(), StartsWith(c.want)) << c.text;
      // The prefix alone is not enough: some explanation must follow the position.
      EXPECT_GT(got.error().Text().size(), c.want.size()) << c.text;
    } else {
      EXPECT_EQ(got.error().Text(), c.want) << c.text;
    }
  }
}

// `a.b` creates "a" holding b, the `a` mapping adds c, and `A.D` is lower-cased and split to add
// d. The three leaves have different paths, so strict insertion accepts them all.
TEST(ParseConfigTextTest, MappingsUnderTheSameKeyMerge) {
  auto got = ParseConfigText("a.b: 1\na:\n  c: 2\nA.D: 3\n", "yaml", "f");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, (ConfigMap{{"a", ConfigMap{{"b", 1}, {"c", 2}, {"d", 3}}}}));
}

}  // namespace
}  // namespace config
