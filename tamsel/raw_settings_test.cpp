/*
 * Checks the settings model from YAML text to YAML text: parsing and its fault positions, dotted
 * lookup and store, variable substitution, and the written layout. Doc() turns a YAML literal into
 * a mapping and Encode() turns settings back into text, so many checks compare whole documents and
 * thereby cover key order and quoting as well as values. The table-driven cases add the YAML or
 * input text to their failure messages to identify the row.
 */
#include "tamsel/raw_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

// Parses a test document that must be a mapping.
RawSettings Doc(std::string_view yaml) {
  base::Result<SettingsValue> v = parseSettings(yaml, "test.yaml");
  EXPECT_TRUE(v.ok()) << v.error().Text();
  // The expectation above does not stop the test, so an empty mapping is returned rather than
  // reading a missing value. Text that parses but is no mapping ends here too, without a failure
  // of its own.
  if (!v.ok() || v->AsMap() == nullptr) return RawSettings();
  return *v->AsMap();
}

std::string Encode(const SettingsValue& v) {
  base::Result<std::string> text = encodeSettings(v);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  // On a failure the text is empty, so the caller's comparison goes on without touching a missing
  // value.
  return text.value_or("");
}

TEST(ParseSettingsTest, QuotedAndTaggedScalarsAreStrings) {
  // Quotes, "!!str" and the block form each make a string of text that would otherwise be a
  // number, boolean or null; the block form also keeps its line break. "f:" without a value and
  // "~" both give null, and "!!float" makes 5.0 of an integer's text.
  RawSettings s =
      Doc("a: \"4222\"\n"
          "b: 'true'\n"
          "c: !!str 5\n"
          "d: |\n"
          "  null\n"
          "e: 4222\n"
          "f:\n"
          "g: [1, x, ~]\n"
          "h: !!float 5\n");
  EXPECT_EQ(s, (RawSettings{{"a", "4222"},
                            {"b", "true"},
                            {"c", "5"},
                            {"d", "null\n"},
                            {"e", 4222},
                            {"f", nullptr},
                            {"g", SettingsList{1, "x", nullptr}},
                            {"h", 5.0}}));
}

TEST(ParseSettingsTest, FaultsNameSourceAndPosition) {
  struct Case {
    std::string_view yaml;
    std::string want_prefix;
  };
  const Case cases[] = {
      // Syntax errors.
      {"a: 1\n b: 2\n", "test.yaml:2:3: "},
      {"a:\n  - x\n - y\n", "test.yaml:3:2: "},
      {"- a\nb: 1\n", "test.yaml:2:1: "},
      {",", "test.yaml:1:1: "},
      {"a: 1\n---\nb: 2\n", "test.yaml:2:1: a config file holds one YAML document"},
      // Numbers that do not fit.
      {"a:\n  b: 99999999999999999999\n",
       "test.yaml:2:6: YAML number \"99999999999999999999\" is out of range"},
      // An alias that contains itself would be followed for ever.
      {"a: &x [1, *x]\n", "test.yaml:1:11: an alias refers to a node that contains it"},
      {"a: !custom x\n", "test.yaml:1:4: unsupported YAML tag \"!custom\""},
  };
  for (const Case& c : cases) {
    base::Result<SettingsValue> got = parseSettings(c.yaml, "test.yaml");
    ASSERT_FALSE(got.ok()) << c.yaml;
    // Only the start of the message is compared: rows that stop after the position leave the
    // wording of the fault open.
    EXPECT_EQ(got.error().Text().substr(0, c.want_prefix.size()), c.want_prefix)
        << got.error().Text();
  }
}

// A copy taken out of a document is its own: changing it leaves the document alone.
TEST(RawSettingsTest, CopiesAreIndependent) {
  RawSettings doc = Doc("client:\n  name: a\n");
  RawSettings client = *doc.entries()[0].value.AsMap();

  client.Append("url", "nats://x");
  // One entry is added and one is changed, because either could show through if the two shared
  // storage.
  client.entries()[0].value = "b";

  EXPECT_EQ(Encode(doc), "client:\n  name: a\n");
  EXPECT_EQ(Encode(client), "name: b\nurl: nats://x\n");
}

TEST(MapSliceGetTest, DottedLookup) {
  struct Case {
    std::string_view yaml;
    std::string_view key;
    SettingsValue want;
  };
  // The first two rows hold the same entries in opposite order: the literal "database.dsn" wins
  // wherever it stands, because the whole key is searched through all entries before any split.
  // The rows that want nullptr cover a missing head, a head that is text or null, and a stored
  // null; none of them is an error.
  const Case cases[] = {
      {"database.dsn: literal\ndatabase:\n  dsn: nested\n", "database.dsn", "literal"},
      {"database:\n  dsn: nested\ndatabase.dsn: literal\n", "database.dsn", "literal"},
      {"database:\n  dsn: nested\n", "database.dsn", "nested"},
      {"other: 1\n", "database.dsn", nullptr},
      {"database: text\n", "database.dsn", nullptr},
      {"database:\n", "database.dsn", nullptr},
      {"database:\n  dsn:\n", "database.dsn", nullptr},
      {"a:\n  b.c: whole\n  b:\n    c: path\n", "a.b.c", "whole"},
      {"a:\n  b:\n    c: path\n", "a.b.c", "path"},
      {"a: 1\na: 2\n", "a", 1},
      // A non-string key after the match is never looked at.
      {"a: 1\n5: x\n", "a", 1},
      {"port: 4222\n", "port", 4222},
  };
  for (const Case& c : cases) {
    base::Result<SettingsValue> got = mapSliceGet(Doc(c.yaml), c.key);
    ASSERT_TRUE(got.ok()) << c.yaml << ": " << got.error().Text();
    EXPECT_TRUE(*got == c.want) << c.yaml << " -> " << Encode(*got);
  }
}

TEST(MapSliceGetTest, NonStringKeyBeforeMatch) {
  struct Case {
    std::string_view yaml;
    std::string_view key;
  };
  // In the second row the search for the whole key already meets "true" before the head is tried.
  // In the third the outer mapping has only string keys, and the fault comes from the nested one.
  const Case cases[] = {
      {"5: x\na: 1\n", "a"},
      {"true: x\ndatabase:\n  dsn: d\n", "database.dsn"},
      {"database:\n  ~: x\n  dsn: d\n", "database.dsn"},
  };
  for (const Case& c : cases) {
    base::Result<SettingsValue> got = mapSliceGet(Doc(c.yaml), c.key);
    ASSERT_FALSE(got.ok()) << c.yaml;
    EXPECT_EQ(got.error().Text(), "key is not a string");
  }
}

TEST(MapSliceSetTest, StoresInPlaceOrAppends) {
  struct Case {
    std::string_view yaml;
    std::string_view key;
    std::string want;
  };
  // A replaced entry keeps its place, while a new nested key goes to the end of its own mapping:
  // "dsn" lands after "user" and still before "port". When the literal "database.dsn" exists, the
  // nested "dsn" beside it stays as it was.
  const Case cases[] = {
      {"a: 1\nb: 2\nc: 3\n", "b", "a: 1\nb: new\nc: 3\n"},
      {"a: 1\n", "z", "a: 1\nz: new\n"},
      {"name: x\n", "database.dsn", "name: x\ndatabase:\n  dsn: new\n"},
      {"database:\n  user: u\n  dsn: old\nport: 1\n", "database.dsn",
       "database:\n  user: u\n  dsn: new\nport: 1\n"},
      {"database:\n  user: u\nport: 1\n", "database.dsn",
       "database:\n  user: u\n  dsn: new\nport: 1\n"},
      {"database.dsn: old\ndatabase:\n  dsn: other\n", "database.dsn",
       "database.dsn: new\ndatabase:\n  dsn: other\n"},
      {"{}", "a.b.c", "a:\n  b:\n    c: new\n"},
  };
  for (const Case& c : cases) {
    RawSettings s = Doc(c.yaml);
    base::Error err = mapSliceSet(s, c.key, "new");
    ASSERT_FALSE(err) << c.yaml << ": " << err.Text();
    EXPECT_EQ(Encode(s), c.want) << c.yaml;
  }
}

TEST(MapSliceSetTest, FaultsLeaveSettingsUnchanged) {
  struct Case {
    std::string_view yaml;
    std::string_view key;
    std::string_view want;
  };
  // The message names the head at the level where the walk stopped, so "a.b.c" complains about "b"
  // and not about "a.b". A null head is refused as well, although lookup treats it as nothing
  // found.
  const Case cases[] = {
      {"database: text\n", "database.dsn", "database is not a rawsettings: string"},
      {"database:\n", "database.dsn", "database is not a rawsettings: null"},
      {"database: 5\n", "database.dsn", "database is not a rawsettings: int"},
      {"database: [a]\n", "database.dsn", "database is not a rawsettings: list"},
      {"a:\n  b: true\n", "a.b.c", "b is not a rawsettings: bool"},
      {"1: x\n", "a", "key is not a string"},
      {"database:\n  1: x\n", "database.dsn", "key is not a string"},
  };
  for (const Case& c : cases) {
    RawSettings s = Doc(c.yaml);
    // Comparing the encoded text before and after also catches a changed order or an entry left
    // behind.
    std::string before = Encode(s);
    base::Error err = mapSliceSet(s, c.key, "new");
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(Encode(s), before);
  }
}

TEST(ApplyVarsTest, DollarRules) {
  // The odd names are deliberate table entries: the empty name is reached by "$" alone, and "{Y}"
  // shows that braces are part of the name and not syntax.
  const StringMap vars = {{"", "empty-name"}, {"$X", "dollar-x"}, {"Y", "why"},
                          {"{Y}", "braced"},  {"PORT", "4222"},   {"A", "$Y"}};
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The match is on everything after the first "$", so "$Y " asks for a variable named "Y " with
  // the space and finds none.
  const Case cases[] = {
      {"$", "empty-name"},
      {"$$X", "dollar-x"},
      {"$Y", "why"},
      {"x$Y", "x$Y"},
      {"${Y}", "braced"},
      {"$Y ", "$Y "},
      {"$UNKNOWN", "$UNKNOWN"},
      {"$PORT", "4222"},
      {"$A", "$Y"},  // one pass: a value is not substituted again
      {"", ""},
      {"Y", "Y"},
  };
  for (const Case& c : cases) {
    SettingsValue v = std::string(c.in);
    EXPECT_FALSE(applyVars(v, vars));
    // Comparing with a string value also checks the kind: "$PORT" must become the string "4222",
    // not the integer.
    EXPECT_TRUE(v == SettingsValue(c.want)) << c.in << " -> " << Encode(v);
  }

  // With only "Y" defined, "${Y}" finds no variable, since the name looked up is "{Y}".
  const StringMap no_braces = {{"Y", "why"}};
  SettingsValue braces = "${Y}";
  EXPECT_FALSE(applyVars(braces, no_braces));
  EXPECT_TRUE(braces == SettingsValue("${Y}"));
}

TEST(ApplyVarsTest, WalksContainersInPlaceButNeverKeys) {
  RawSettings doc =
      Doc("$PORT: $PORT\n"
          "port: 4222\n"
          "flag: true\n"
          "list: [$PORT, 1, [$PORT]]\n"
          "nested:\n"
          "  - url: $PORT\n"
          "    deeper:\n"
          "      x: $PORT\n");
  // The variable named "true" must not reach the flag, which is a boolean and not a string
  // beginning with "$".
  ASSERT_FALSE(applyVars(doc, {{"PORT", "4222"}, {"true", "no"}}));
  // The quotes tell the two kinds apart: "port" was an integer in the document and stays bare,
  // while each substituted "4222" is a string. The key "$PORT" is unchanged although a variable
  // has that name.
  EXPECT_EQ(Encode(doc),
            "$PORT: \"4222\"\n"
            "port: 4222\n"
            "flag: true\n"
            "list:\n"
            "  - \"4222\"\n"
            "  - 1\n"
            "  -\n"
            "    - \"4222\"\n"
            "nested:\n"
            "  - url: \"4222\"\n"
            "    deeper:\n"
            "      x: \"4222\"\n");
}

TEST(MarshalSettingsTest, RoundTripKeepsOrderOfReplacedAndAppendedKeys) {
  RawSettings doc =
      Doc("zeta: 1\n"
          "alpha: $HOST\n"
          "database:\n"
          "  user: u\n"
          "  dsn: old\n"
          "mid: [b, a]\n"
          "port: $PORT\n"
          "missing: $NOPE\n");
  ASSERT_FALSE(mapSliceSet(doc, "database.dsn", "postgres://db"));
  // Stores the same text again in place, to show that a stored value is substituted at marshalling
  // just like a parsed one.
  ASSERT_FALSE(mapSliceSet(doc, "alpha", "$HOST"));
  // Creates "added" at the end of the document, so "beta", stored next, follows it.
  ASSERT_FALSE(mapSliceSet(doc, "added.deep", 2.5));
  ASSERT_FALSE(mapSliceSet(doc, "beta", true));

  base::Result<std::string> text = marshalSettings(doc, {{"HOST", "localhost"}, {"PORT", "4222"}});
  ASSERT_TRUE(text.ok()) << text.error().Text();
  const std::string want =
      "zeta: 1\n"
      "alpha: localhost\n"
      "database:\n"
      "  user: u\n"
      "  dsn: postgres://db\n"
      "mid:\n"
      "  - b\n"
      "  - a\n"
      "port: \"4222\"\n"
      "missing: $NOPE\n"
      "added:\n"
      "  deep: 2.5\n"
      "beta: true\n";
  EXPECT_EQ(*text, want);

  // Reading the file back gives the same settings: "$PORT" stays the string "4222".
  RawSettings back = Doc(*text);
  // marshalSettings() substituted in doc itself, so it can be compared directly with what was read
  // back; "missing" still holds "$NOPE" in both.
  EXPECT_EQ(back, doc);
  base::Result<SettingsValue> port = mapSliceGet(back, "port");
  ASSERT_TRUE(port.ok());
  EXPECT_TRUE(*port == SettingsValue("4222"));
}

// A substituted value is a string, and reads back from the written file as that string, whatever
// characters it holds.
TEST(MarshalSettingsTest, SubstitutedValuesReadBackAsTheStrings) {
  // Written bare, these values would risk being read as another kind or losing characters: digits,
  // a boolean word, "~" before a carriage return, outer spaces, a final line break, a leading
  // dash, an empty text.
  const StringMap vars = {{"PORT", "4222"}, {"CR", "4222\r"}, {"NULLCR", "~\r"},
                          {"DEL", "a\x7f"}, {"TRUE", "true"}, {"LF", "x\n"},
                          {"EMPTY", ""},    {"SPACE", " 1 "}, {"DASH", "- a"}};
  RawSettings doc;
  // The map is walked in name order, so the entries are appended in that order; the comparison
  // loop below relies on it to pair them by index.
  for (const auto& [name, value] : vars) doc.Append(name, "$" + name);
  // Substitution passes over keys without looking at them, so a key that is not a string is no
  // error here, unlike in the dotted-key operations.
  doc.Append(RawSettings(), SettingsList{"$PORT"});  // an empty mapping as a key
  base::Result<std::string> text = marshalSettings(doc, vars);
  ASSERT_TRUE(text.ok()) << text.error().Text();

  RawSettings back = Doc(*text);
  // One more than the variables, for the entry with the mapping as its key. Stopping on a mismatch
  // keeps the indexing below within range.
  ASSERT_EQ(back.size(), vars.size() + 1) << *text;
  size_t i = 0;
  for (const auto& [name, value] : vars) {
    EXPECT_EQ(back.entries()[i].key, SettingsValue(name)) << *text;
    EXPECT_EQ(back.entries()[i].value, SettingsValue(value)) << name << " in\n" << *text;
    ++i;
  }
  // After the loop i is the number of variables, which is the index of that last entry.
  EXPECT_EQ(back.entries()[i], (SettingsEntry{RawSettings(), SettingsList{"4222"}})) << *text;
}

TEST(EncodeSettingsTest, Layout) {
  // Pairs values that must stay distinct in the text: the string "4222" is quoted and the integer
  // is not, and 1.0 keeps its fraction so that it does not read back as an integer. "on" is quoted
  // both as key and as value.
  RawSettings doc{{"port", "4222"},
                  {"num", 4222},
                  {"f", 1.0},
                  {"nothing", nullptr},
                  {"empty", RawSettings()},
                  {"list", SettingsList()},
                  {"on", "on"}};
  EXPECT_EQ(Encode(doc),
            "port: \"4222\"\n"
            "num: 4222\n"
            "f: 1.0\n"
            "nothing: ~\n"
            "empty: {}\n"
            "list: []\n"
            "\"on\": \"on\"\n");
  // An empty mapping needs its braces, because an empty text would read back as null.
  EXPECT_EQ(Encode(RawSettings()), "{}\n");
}

}  // namespace
}  // namespace tamsel
