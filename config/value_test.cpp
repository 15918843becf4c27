/*
 * Pins the rules that users of ConfigValue and ConfigMap depend on: key order, replacement,
 * equality across kinds, and both text forms. Text is checked through the member functions and
 * through base::Format, so the two routes cannot drift apart. Each test builds its own values and
 * shares no state with the others.
 */
#include "config/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/format.h"

namespace config {
namespace {

using List = ConfigValue::List;

TEST(ConfigMapTest, KeepsInsertionOrderAndReplacesInPlace) {
  ConfigMap m;
  m.Set("zeta", 1);
  m.Set("alpha", 2);
  m.Set("mid", 3);
  // This changes the value's kind from integer to string as well, and must not move the key behind
  // "mid".
  m.Set("zeta", "again");
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(*m.Find("zeta"), ConfigValue("again"));
  EXPECT_EQ(m.Find("ZETA"), nullptr);
  EXPECT_TRUE(m.Erase("alpha"));
  EXPECT_FALSE(m.Erase("alpha"));
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"zeta", "mid"}));
}

TEST(ConfigMapTest, EqualityIgnoresOrderButNotKinds) {
  ConfigMap a{{"x", 1}, {"y", "2"}};
  ConfigMap b{{"y", "2"}, {"x", 1}};
  // Differs from `a` only in the kind of "y": integer 2 against string "2".
  ConfigMap c{{"x", 1}, {"y", 2}};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  // Comparing variants looks at which alternative is held first, so numerically equal values of
  // different kinds are unequal.
  EXPECT_FALSE(ConfigValue(1) == ConfigValue(1.0));
  EXPECT_FALSE(ConfigValue(true) == ConfigValue(1));
}

TEST(ConfigValueTest, TextForms) {
  // The null sits inside a list on purpose: only there does the literal form change from <nil> to
  // interface {}(nil).
  ConfigValue nested = ConfigMap{{"name", "a"}, {"n", 1}, {"tags", List{"x", ConfigValue()}}};
  struct Case {
    ConfigValue value;
    std::string plain, literal;
  } cases[] = {
      {ConfigValue(), "<nil>", "<nil>"},
      {true, "true", "true"},
      {int64_t{-42}, "-42", "-42"},
      {1.5, "1.5", "1.5"},
      {1e6, "1e+06", "1e+06"},
      {"a \"b\"", "a \"b\"", R"("a \"b\"")"},
      {List{"a", 1, 2.5, false}, "[a 1 2.5 false]", R"([]interface {}{"a", 1, 2.5, false})"},
      {List{}, "[]", "[]interface {}{}"},
      // Mappings print in their own order, not sorted.
      {nested, "map[name:a n:1 tags:[x <nil>]]",
       R"(map[string]interface {}{"name":"a", "n":1, "tags":[]interface {}{"x", interface {}(nil)}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.String(), c.plain);
    EXPECT_EQ(c.value.LiteralString(), c.literal);
    EXPECT_EQ(base::Format("%v", c.value), c.plain);
    EXPECT_EQ(base::Format("%#v", c.value), c.literal);
  }
}

TEST(ConfigValueTest, FormatterUsesTheScalarsOwnVerbs) {
  // A verb that does not suit the held kind gives an error text naming that kind, not a
  // conversion. 2.25 is exact in binary, so one decimal is a tie and rounds to the even digit,
  // 2.2.
  struct Case {
    std::string got, want;
  } cases[] = {
      {base::Format("%d|%5d", ConfigValue(7), ConfigValue(7)), "7|    7"},
      {base::Format("%q", ConfigValue("a")), R"("a")"},
      {base::Format("%s", ConfigValue(1)), "%!s(int=1)"},
      {base::Format("%d", ConfigValue("x")), "%!d(string=x)"},
      {base::Format("%t", ConfigValue(true)), "true"},
      {base::Format("%.1f", ConfigValue(2.25)), "2.2"},
      {base::Format("%s", ConfigValue(List{"a", "b"})), "[a b]"},
      {base::Format("%d", ConfigValue(List{"a"})), "%!d([]interface {}=[a])"},
      {base::Format("%d", ConfigValue()), "%!d(<nil>)"},
      {base::Format("Invalid configuration value '%#v'. Expected an array of strings",
                    ConfigValue("one")),
       R"(Invalid configuration value '"one"'. Expected an array of strings)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ConfigValueTest, KindsAndAccessors) {
  ConfigValue v = List{1, "a"};
  EXPECT_EQ(v.kind(), ConfigValue::Kind::kList);
  EXPECT_EQ(KindName(v.kind()), "list");
  ASSERT_NE(v.AsList(), nullptr);
  EXPECT_EQ(v.AsString(), nullptr);
  EXPECT_EQ(*ConfigValue(std::numeric_limits<int32_t>::min()).AsInt(), -2147483648);
  // Above the int32 maximum: a detour through a signed 32-bit type would make it negative.
  EXPECT_EQ(*ConfigValue(uint32_t{4000000000u}).AsInt(), 4000000000);
  EXPECT_TRUE(ConfigValue(nullptr).is_null());
}

}  // namespace
}  // namespace config
