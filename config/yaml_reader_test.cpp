/*
 * Checks ParseYaml from the outside, through small documents with their expected trees or exact
 * fault texts. The fault tests pin line and column as well as wording, and the limit tests sit on
 * either side of a bound to catch off-by-one changes. Changing a message or the way nodes are
 * counted therefore means recomputing the numbers here.
 */
#include "config/yaml_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace config {
namespace {

using ::testing::StartsWith;

// A fault is recorded as a failure but does not stop the test; the caller then goes on with null.
// The error is read only when the expectation fails, because gtest evaluates the streamed part
// only then.
YamlValue Parse(std::string_view text) {
  base::Result<YamlValue> got = ParseYaml(text, "t.yaml");
  EXPECT_TRUE(got.ok()) << text << ": " << got.error().Text();
  return got.ok() ? *got : YamlValue();
}

// Every input ends with a value or a positioned fault; none of these may hang or grow without
// bound.
TEST(ParseYamlTest, MalformedInputEndsWithAPositionedFault) {
  struct Case {
    std::string text;
    std::string want_prefix;
  };
  // The unclosed list pins just the source name, leaving open where the parser notices the fault.
  const Case cases[] = {
      {",", "t.yaml:1:1: "},
      {",x: ", "t.yaml:1:1: "},
      {",\"a\": ", "t.yaml:1:1: "},
      {"a: 1\n b: 2\n", "t.yaml:2:3: "},
      {"- a\nb: 1\n", "t.yaml:2:1: "},
      {"a: [1\nb: 2\n", "t.yaml:"},
      {"a: \"\xff\"\n", "t.yaml:1:5: "},  // not UTF-8
      {"a: 1\n---\nb: 2\n",
       "t.yaml:2:1: a config file holds one YAML document; a second one starts here"},
      {"a: 1\n---\n", "t.yaml:2:1: a config file holds one YAML document; a second one"},
  };
  for (const Case& c : cases) {
    base::Result<YamlValue> got = ParseYaml(c.text, "t.yaml");
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_THAT(got.error().Text(), StartsWith(c.want_prefix)) << c.text;
    const auto* detail = got.error().Detail<YamlErrorDetail>();
    ASSERT_NE(detail, nullptr);
    // Rebuilding the text from the detail proves that both carry the same position and message.
    EXPECT_EQ(got.error().Text(), base::Format("t.yaml:%d:%d: %s", detail->mark.line,
                                               detail->mark.column, detail->what));
  }
}

TEST(ParseYamlTest, EmptyDocumentsAreNull) {
  // The last two texts do open a document, which is empty, so they take a different path to null
  // than the first two.
  for (const char* text : {"", "# only a comment\n", "---\n", "--- \n...\n"}) {
    EXPECT_TRUE(Parse(text).is_null()) << text;
  }
}

TEST(ParseYamlTest, OrderKindsPositionsAndTexts) {
  YamlValue doc = Parse(
      "z: 1\n"
      "a:\n"
      "  hex: 0x10\n"
      "  list: [x, \"2\", ~, 1.50]\n"
      "5: int key\n"
      "[k]: list key\n"
      "z: again\n");
  // The repeated key z stays as two entries, and keys may be integers or lists. The expected tree
  // is built without marks or source texts, so those are checked separately below.
  YamlValue want = YamlMap{
      {"z", 1},       {"a", YamlMap{{"hex", 16}, {"list", YamlList{"x", "2", nullptr, 1.5}}}},
      {5, "int key"}, {YamlList{"k"}, "list key"},
      {"z", "again"},
  };
  EXPECT_EQ(doc, want);
  const YamlValue& hex = doc.AsMap()->entries()[1].value.AsMap()->entries()[0].value;
  EXPECT_EQ(hex.text(), "0x10");
  EXPECT_EQ(hex.mark().line, 3u);
  EXPECT_EQ(hex.mark().column, 8u);
  const YamlValue& list = doc.AsMap()->entries()[1].value.AsMap()->entries()[1].value;
  // The value is null, yet its spelling survives; likewise 1.50 keeps the zero that the number 1.5
  // has lost.
  EXPECT_EQ((*list.AsList())[2].text(), "~");
  EXPECT_EQ((*list.AsList())[3].text(), "1.50");
}

// One rule for tags in every reader: the core tags force their kind, "!" and "!!str" make a
// string, anything else is refused.
TEST(ParseYamlTest, Tags) {
  struct Case {
    std::string text;
    YamlValue want;
  };
  // The %TAG case shows that a shorthand is judged by the full tag it expands to. The binary cases
  // use literal, plain and folded styles, which leave different white space inside the data for
  // the decoder to skip.
  const Case cases[] = {
      {"!!float 5", 5.0},
      {"!!int \"12\"", 12},
      {"!!str 5", "5"},
      {"! 12", "12"},
      {"!!null ''", nullptr},
      {"!!bool True", true},
      {"!!map {a: 1}", YamlMap{{"a", 1}}},
      {"!!seq [1]", YamlList{1}},
      {"%TAG !e! tag:yaml.org,2002:\n--- !e!int 7", 7},
      {"!!binary |\n  YmFk\n  /w==\n", "bad\xff"},
      {"a: !!binary YmFk\n  /w==\n", YamlMap{{"a", "bad\xff"}}},
      {"? !!binary >\n  YmFk\n\n  /w==\n: x\n", YamlMap{{"bad\xff", "x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;

  // A node's position is that of its tag, hence column 4 after "a: ". The byte in the Base64 fault
  // counts from 0: in "Ym!k" the "!" is byte 2.
  const std::pair<std::string, std::string> refused[] = {
      {"a: !custom x", "t.yaml:1:4: unsupported YAML tag \"!custom\""},
      {"a: !!timestamp 2001-01-01",
       "t.yaml:1:4: unsupported YAML tag \"tag:yaml.org,2002:timestamp\""},
      {"a: !!set {x}", "t.yaml:1:4: unsupported YAML tag \"tag:yaml.org,2002:set\""},
      {"a: !!int abc", "t.yaml:1:4: YAML scalar \"abc\" is not a valid !!int"},
      {"a: !!str [x]", "t.yaml:1:4: unsupported YAML tag \"tag:yaml.org,2002:str\""},
      {"a:\n  - !!binary Ym!k",
       "t.yaml:2:5: YAML scalar \"Ym!k\" is not a valid !!binary: invalid Base64 data at input "
       "byte 2"},
  };
  for (const auto& [text, want] : refused) {
    base::Result<YamlValue> got = ParseYaml(text, "t.yaml");
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Text(), want);
  }
}

TEST(ParseYamlTest, AliasesAreCopies) {
  // "again" reuses the anchor b, so "three" gets x while the earlier aliases keep the mapping. In
  // "inner" the scalar takes over the name x from the list around it, so the alias gives 1 and is
  // not a cycle.
  YamlValue doc = Parse(
      "base: &b {url: nats://h, port: 1}\n"
      "one: *b\n"
      "two: [*b, &n 5, *n]\n"
      "again: &b x\n"
      "three: *b\n"
      "inner: &x [&x 1, *x]\n");
  const YamlValue base = YamlMap{{"url", "nats://h"}, {"port", 1}};
  EXPECT_EQ(doc, (YamlValue(YamlMap{{"base", base},
                                    {"one", base},
                                    {"two", YamlList{base, 5, 5}},
                                    {"again", "x"},
                                    {"three", "x"},
                                    {"inner", YamlList{1, 1}}})));
  // Nothing is shared: a change to one copy leaves the others alone.
  doc.AsMap()->entries()[1].value.AsMap()->entries()[0].value = "changed";
  EXPECT_EQ(doc.AsMap()->entries()[0].value, base);
}

TEST(ParseYamlTest, AliasFaults) {
  struct Case {
    std::string text;
    std::string want;
  };
  // An anchor has to come before its alias: in the last case x is defined, but one line too late.
  const Case cases[] = {
      {"a: &x [1, *x]\n", "t.yaml:1:11: an alias refers to a node that contains it"},
      {"a: &x {k: {j: *x}}\n", "t.yaml:1:15: an alias refers to a node that contains it"},
      {"a: *nope\n", "t.yaml:1:4: unknown anchor \"nope\""},
      {"a: *x\nb: &x 1\n", "t.yaml:1:4: unknown anchor \"x\""},
  };
  for (const Case& c : cases) {
    base::Result<YamlValue> got = ParseYaml(c.text, "t.yaml");
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// A few hundred bytes of nested aliases would stand for a billion nodes or gigabytes of text.
TEST(ParseYamlTest, AliasExpansionIsBounded) {
  // The list a is 11 nodes, b is 1 + 10 * 11 = 111, c 1111 and d 11111. The aliases in b, c and d
  // add 110 + 1110 + 11110 = 12330 nodes, and the eighth *d brings the total to 101218, past the
  // default of 100000.
  std::string nodes = "veskd:\n  a: &a [x,x,x,x,x,x,x,x,x,x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    nodes += base::Format("  %c: &%c [*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s]\n", c, c, prev, prev,
                          prev, prev, prev, prev, prev, prev, prev, prev);
  }
  ASSERT_LT(nodes.size(), 400u);
  base::Result<YamlValue> got = ParseYaml(nodes, "env.yaml");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Text(), StartsWith("env.yaml:"));
  EXPECT_THAT(got.error().Text(),
              testing::EndsWith(": the aliases of the document expand to more than 100000 nodes"));

  // Seventeen aliases of 1 MiB each: sixteen reach the 16 MiB bound exactly and pass, the next one
  // fails. The first stands at column 5 and each further one 4 columns on, so the fault is at 5 +
  // 16 * 4 = 69.
  std::string many = "a: &a " + std::string(1 << 20, 'x') + "\nb: [*a";
  for (int i = 0; i < 16; ++i) many += ", *a";
  many += "]\n";
  got = ParseYaml(many, "env.yaml");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "env.yaml:2:69: the aliases of the document expand to more than 16777216 bytes");

  // Below the bounds, aliases expand as usual.
  const YamlLimits small{.max_alias_nodes = 12, .max_alias_bytes = 100};
  // The list and its three scalars are 4 nodes, so three aliases add 12, exactly the bound, and a
  // fourth makes 16.
  EXPECT_TRUE(ParseYaml("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n", "t.yaml", small).ok());
  EXPECT_FALSE(ParseYaml("a: &a [1, 2, 3]\nb: [*a, *a, *a, *a]\n", "t.yaml", small).ok());
}

TEST(ParseYamlTest, NestingIsBounded) {
  const YamlLimits limits{.max_depth = 10};
  // Ten open lists fill the limit; the eleventh is refused at its own bracket, column 11.
  EXPECT_TRUE(ParseYaml(std::string(10, '[') + std::string(10, ']'), "t.yaml", limits).ok());
  base::Result<YamlValue> got =
      ParseYaml(std::string(11, '[') + std::string(11, ']'), "t.yaml", limits);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "t.yaml:1:11: nesting deeper than 10 levels");

  // An alias counts with the depth of what it names.
  got = ParseYaml("a: &a [[[[[1]]]]]\nb: [[[[[*a]]]]]\n", "t.yaml", limits);
  // At the alias the mapping and five lists are open, 6 levels, and the named node is 5 high: 11 >
  // 10.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "t.yaml:2:9: nesting deeper than 10 levels");

  // Uses the default limit. The depth fault comes at bracket 1001, long before the parser could
  // miss the closing ones.
  got = ParseYaml(std::string(100000, '['), "t.yaml");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "t.yaml:1:1001: nesting deeper than 1000 levels");
}

}  // namespace
}  // namespace config
