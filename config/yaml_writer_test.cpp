/*
 * Checks the writer in two ways: by reading its output back with ParseYaml and comparing values,
 * and by comparing the exact text. The first accepts any layout that keeps the meaning; the second
 * pins indentation, quoting and the form of keys. Both go through Write, which marks the test
 * failed if writing fails.
 */
#include "config/yaml_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "config/yaml_reader.h"

namespace config {
namespace {

using std::string_literals::operator""s;

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
// After a failure the caller goes on with an empty text.
std::string Write(const YamlValue& v) {
  base::Result<std::string> text = WriteYaml(v);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  return text.value_or("");
}

// What is written reads back as the same value, whatever the strings and keys hold.
TEST(WriteYamlTest, EveryValueReadsBackAsItself) {
  // The s suffix keeps the zero bytes, where a plain literal would end. The byte order mark stands
  // apart from "bom" because the 'b' would otherwise be taken as part of the hex escape.
  const std::string strings[] = {
      "4222", "-1", "0x1F", "0o7", "1.5", ".5", "1e3", ".inf", "-.inf", ".nan", "true", "False",
      "null", "~", "", "yes", "No", "on", "OFF", "y", "1:30", "1_0", "0b1", "2024-01-01", "<<", "-",
      "- x", "a: b", "#x", "a #b", " x", "x ", "multi\nline", "tab\t", "'", "\"", "[a]", "{a}", "é",
      "*a", "&a", "!tag", "%x", "@x", "`x", "?", "? x", "99999999999999999999", "plain text",
      "$PORT", "nats://localhost:4222", "a,b", "x:", "...", "--- x", "a\\b",
      // Carriage returns, DEL and the other characters that a reader drops, folds or refuses.
      "4222\r", "~\r", "\r", "a\rb", "\r\n", "del\x7f", "\x7f", "nul\0x"s, "\x1b[0m", "nel\xc2\x85",
      "nbsp\xc2\xa0", "ls\xe2\x80\xa8", "ps\xe2\x80\xa9",
      "\xef\xbb\xbf"
      "bom",
      "\xef\xbf\xbe", "emoji \xf0\x9f\x98\x80", "\x01\x02\x1f", std::string(2000, 'k'),
      // Bytes that are not UTF-8 (stray, truncated, a surrogate), also as a key too long to be
      // plain.
      "bad\xff", "\xc3", "\xed\xa0\x80 x", "nul\0\xfe"s, std::string(2000, '\xff')};
  YamlMap doc;
  // As a key, a string can take another path than as a value: once its written form passes 1000
  // bytes it moves to the explicit "?" form. The 2000 'k's do so, and so do the 2000 bytes of
  // 0xff, which become 2668 characters of Base64.
  for (const std::string& s : strings) doc.Append(s, s);
  // 1.0 must come back as a float, not an int. Since -0.0 == 0.0, a lost sign would go unnoticed
  // here. NaN is absent because it would make the whole comparison fail.
  doc.Append("numbers", YamlList{0, -7, std::numeric_limits<int64_t>::min(), 1.0, 0.1, -0.0, 1e21,
                                 1e-7, std::numeric_limits<double>::infinity()});
  doc.Append("empty map", YamlMap());
  doc.Append("empty list", YamlList());
  doc.Append(5, "int key");
  doc.Append(2.5, "float key");
  doc.Append(true, "bool key");
  doc.Append(nullptr, "null key");
  doc.Append(YamlList{"a", YamlList{"b"}}, "list key");
  doc.Append(YamlMap(), "empty map key");
  doc.Append(YamlList(), "empty list key");
  // Key and value both span several lines here, so the indentation after "?" and after ":" is
  // tested together.
  doc.Append(YamlMap{{"k", YamlMap{{"deep", 1}}}}, YamlList{YamlList{1, 2}, YamlMap{{"a", 1}}});
  doc.Append("lists", YamlList{YamlList{YamlList{1}, 2}, YamlMap{{"x", YamlList{3}}}, YamlMap()});

  const std::string text = Write(doc);
  base::Result<YamlValue> back = ParseYaml(text, "written.yaml");
  ASSERT_TRUE(back.ok()) << back.error().Text() << "\n" << text;
  EXPECT_EQ(*back, YamlValue(doc)) << text;

  // Documents whose top is not a mapping. A plain "..." would be read as the end of the document,
  // so it has to come back from quotes.
  for (const YamlValue& top : {YamlValue("4222\r"), YamlValue(YamlList{"x", 1}), YamlValue(7),
                               YamlValue(), YamlValue("..."), YamlValue("bad\xff")}) {
    base::Result<YamlValue> again = ParseYaml(Write(top), "written.yaml");
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ(*again, top) << Write(top);
  }
}

TEST(WriteYamlTest, Layout) {
  YamlMap doc{{"port", "4222"},
              {"url", "nats://h:4222"},
              {"f", 1.0},
              {"nothing", nullptr},
              {"empty", YamlMap()},
              {"list", YamlList{"a", YamlList{"b", "c"}, YamlMap{{"k", 1}, {"l", 2}}}},
              {"nested", YamlMap{{"x", YamlMap{{"z", "\r"}}}}},
              {YamlMap(), "v"},
              {"on", "on"}};
  // "4222" is quoted since it would read as an integer, "on" since YAML 1.1 takes it for a bool;
  // the URL stays plain because no colon in it is followed by a blank. After "-", a list that is
  // not empty starts on a new line, while a mapping starts on the same one. The {} key is not a
  // scalar, hence "?".
  EXPECT_EQ(Write(doc),
            "port: \"4222\"\n"
            "url: nats://h:4222\n"
            "f: 1.0\n"
            "nothing: ~\n"
            "empty: {}\n"
            "list:\n"
            "  - a\n"
            "  -\n"
            "    - b\n"
            "    - c\n"
            "  - k: 1\n"
            "    l: 2\n"
            "nested:\n"
            "  x:\n"
            "    z: \"\\r\"\n"
            "? {}\n"
            ": v\n"
            "\"on\": \"on\"\n");
  EXPECT_EQ(Write(YamlMap()), "{}\n");
  EXPECT_EQ(Write("del\x7f"), "\"del\\x7F\"\n");
  // A binary key keeps the short "key:" form, as its 17 characters are well under the limit.
  EXPECT_EQ(Write(YamlMap{{"bad\xff", YamlList{"bad\xff"}}}),
            "!!binary YmFk/w==:\n"
            "  - !!binary YmFk/w==\n");
}

}  // namespace
}  // namespace config
