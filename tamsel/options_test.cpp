/*
 * Exercises the reader from both entry points. The fixture tests write real files into a temporary
 * directory and go through OptionsFromFile(), which covers path handling and file errors; the
 * others pass text to OptionsFromYAML() under the name "t.yaml", which then shows up in the
 * expected fault texts. Settings are compared either as values or, through Encode(), as YAML text,
 * which also pins the order of their keys.
 */
#include "tamsel/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tamsel {
namespace {

// A temporary directory for configuration files, removed with the fixture.
class OptionsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the directory's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "options-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view text) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

// Gives the YAML text of some settings. A failed encoding is recorded with EXPECT, because ASSERT
// cannot be used in a function that returns a value, and the empty string returned then lets the
// calling test carry on.
std::string Encode(const SettingsValue& v) {
  base::Result<std::string> text = encodeSettings(v);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  return text.value_or("");
}

TEST_F(OptionsFileTest, ReadsEveryKey) {
  // Besides one value per key, the document holds nulls (the second client, the pipeline "empty",
  // NOTHING) and keys to be ignored. "Clients" would fail the read if case did not matter, as its
  // element is a string and not a mapping.
  std::string path = Write("env.yaml",
                           "veskd:\n"
                           "  nats-url: nats://localhost:$PORT\n"
                           "  database:\n"
                           "    dsn: $DSN\n"
                           "clients:\n"
                           "  - account-name: alpha\n"
                           "    inprocess: true\n"
                           "  -\n"
                           "http:\n"
                           "  - account-name: gw\n"
                           "graphs:\n"
                           "  old: {a: 1}\n"
                           "pipelines:\n"
                           "  flow-2#inactive:\n"
                           "    nodes: [x]\n"
                           "  empty:\n"
                           "dsn: 5\n"
                           "vars:\n"
                           "  PORT: 4222\n"
                           "  HEX: 0x10\n"
                           "  NOTHING:\n"
                           "  WORD: \"text\"\n"
                           "nodblock: true\n"
                           "targetdir: /tmp/target\n"
                           "configfilepath: /elsewhere.yaml\n"
                           "files:\n"
                           "  - copy: {source: a.txt, target: sub/b.txt}\n"
                           "binarypaths:\n"
                           "  veskd: /opt/bin/veskd\n"
                           "Clients: [ignored]\n"
                           "logger: ignored\n"
                           "unknown: {deep: [1, 2]}\n");
  base::Result<Options> got = OptionsFromFile(path);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const Options& o = *got;

  // Reading substitutes nothing: $PORT and $DSN come through as written.
  EXPECT_EQ(Encode(o.Veskd), "nats-url: nats://localhost:$PORT\ndatabase:\n  dsn: $DSN\n");
  ASSERT_EQ(o.Clients.size(), 2u);
  EXPECT_EQ(o.Clients[0], (RawSettings{{"account-name", "alpha"}, {"inprocess", true}}));
  EXPECT_TRUE(o.Clients[1].empty());
  ASSERT_EQ(o.HTTP.size(), 1u);
  EXPECT_EQ(o.HTTP[0], (RawSettings{{"account-name", "gw"}}));
  ASSERT_EQ(o.Graphs.size(), 1u);
  EXPECT_EQ(o.Graphs.at("old"), (RawSettings{{"a", 1}}));
  ASSERT_EQ(o.Pipelines.size(), 2u);
  // The "#" stays in the key because YAML starts a comment only where white space precedes it.
  EXPECT_EQ(o.Pipelines.at("flow-2#inactive"), (RawSettings{{"nodes", SettingsList{"x"}}}));
  EXPECT_TRUE(o.Pipelines.at("empty").empty());
  EXPECT_EQ(o.Dsn, "5");
  EXPECT_EQ(o.Vars,
            (StringMap{{"PORT", "4222"}, {"HEX", "0x10"}, {"NOTHING", ""}, {"WORD", "text"}}));
  EXPECT_TRUE(o.NoDBLock);
  EXPECT_EQ(o.TargetDir, "/tmp/target");
  // The document says /elsewhere.yaml, which must not survive.
  EXPECT_EQ(o.ConfigFilePath, path);
  ASSERT_EQ(o.Files.size(), 1u);
  // Compares the optional itself with a value, so a missing copy fails the check instead of being
  // dereferenced.
  EXPECT_EQ(o.Files[0].Copy, (FileCopyOption{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(o.BinaryPaths, (StringMap{{"veskd", "/opt/bin/veskd"}}));
  EXPECT_EQ(o.Logger, nullptr);
}

TEST_F(OptionsFileTest, EmptyDocumentsGiveEmptyOptionsWithThePath) {
  // The first three texts hold no keys at all; the last one reaches the converters, with a null
  // for each of its three keys.
  const std::string_view texts[] = {"", "# only a comment\n", "---\n", "veskd:\nclients:\nvars:\n"};
  for (std::string_view text : texts) {
    // A relative path stays as given.
    std::string path = Write("empty.yaml", text);
    std::string relative = std::filesystem::relative(path).string();
    base::Result<Options> got = OptionsFromFile(relative);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Text();
    EXPECT_EQ(got->ConfigFilePath, relative);
    EXPECT_TRUE(got->Veskd.empty());
    EXPECT_TRUE(got->Clients.empty());
    EXPECT_TRUE(got->HTTP.empty());
    EXPECT_TRUE(got->Pipelines.empty());
    EXPECT_TRUE(got->Graphs.empty());
    EXPECT_EQ(got->Dsn, "");
    EXPECT_TRUE(got->Vars.empty());
    EXPECT_FALSE(got->NoDBLock);
    EXPECT_EQ(got->TargetDir, "");
    EXPECT_TRUE(got->Files.empty());
    EXPECT_TRUE(got->BinaryPaths.empty());
  }
}

TEST_F(OptionsFileTest, FaultsNameTheFile) {
  EXPECT_EQ(OptionsFromFile(dir_ + "/absent.yaml").error().Text(),
            "open " + dir_ + "/absent.yaml: no such file or directory");
  // A directory can be opened for reading and fails only at the read, hence "read" here where the
  // absent file gives "open".
  EXPECT_EQ(OptionsFromFile(dir_).error().Text(), "read " + dir_ + ": is a directory");

  std::string path = Write("bad.yaml", "veskd:\n  a: 1\n b: 2\n");
  base::Result<Options> got = OptionsFromFile(path);
  ASSERT_FALSE(got.ok());
  // rfind() with position 0 matches only at the start; the parser's own wording after the position
  // is left open.
  EXPECT_EQ(got.error().Text().rfind(path + ":3:2: ", 0), 0u) << got.error().Text();
}

TEST(OptionsFromYAMLTest, ValuesOfTheWrongKind) {
  struct Case {
    std::string_view yaml;
    std::string_view want;
  };
  const Case cases[] = {
      {"- a\n", "t.yaml:1:1: expected a mapping at the top level, found a list"},
      {"dsn: [a]\n", "t.yaml:1:6: dsn: expected a string, found a list"},
      {"nodblock: \"true\"\n", "t.yaml:1:11: nodblock: expected a boolean, found a string"},
      {"nodblock: yes\n", "t.yaml:1:11: nodblock: expected a boolean, found a string"},
      {"veskd: text\n", "t.yaml:1:8: veskd: expected a mapping, found a string"},
      {"clients: {a: 1}\n", "t.yaml:1:10: clients: expected a list of mappings, found a mapping"},
      {"clients:\n  - a: 1\n  - 7\n",
       "t.yaml:3:5: clients[1]: expected a mapping, found an integer"},
      {"vars:\n  PORT: {a: 1}\n", "t.yaml:2:9: vars.PORT: expected a string, found a mapping"},
      {"pipelines:\n  p: 1.5\n", "t.yaml:2:6: pipelines.p: expected a mapping, found a number"},
      {"files:\n  - copy: [x]\n", "t.yaml:2:11: files[0].copy: expected a mapping, found a list"},
      {"files:\n  - copy:\n      source: {a: b}\n",
       "t.yaml:3:15: files[0].copy.source: expected a string, found a mapping"},
      {"veskd:\n  port: 0x10000000000000000\n",
       "t.yaml:2:9: YAML number \"0x10000000000000000\" is out of range"},
  };
  for (const Case& c : cases) {
    base::Result<Options> got = OptionsFromYAML(c.yaml, "t.yaml");
    ASSERT_FALSE(got.ok()) << c.yaml;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(OptionsFromYAMLTest, LaterTopLevelKeyWins) {
  // Covers a repeat at both levels: dsn in the document and A inside vars.
  base::Result<Options> got = OptionsFromYAML("dsn: a\ndsn: b\nvars: {A: 1, A: 2}\n", "t.yaml");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Dsn, "b");
  EXPECT_EQ(got->Vars, (StringMap{{"A", "2"}}));
}

// Of the eight entries only the first and the last have a source that is not empty. The others
// lack a copy, have a null one, or leave the source out or empty.
TEST(OptionsFromYAMLTest, FilesToCopySkipsEntriesWithoutCopyOrSource) {
  base::Result<Options> got = OptionsFromYAML(
      "files:\n"
      "  - copy: {source: first.txt}\n"
      "  - {}\n"
      "  -\n"
      "  - copy:\n"
      "  - copy: {target: t}\n"
      "  - copy: {source: \"\", target: t}\n"
      "  - other: {source: x}\n"
      "  - copy: {source: dir/second.txt, target: out/second.txt, mode: 0600}\n",
      "t.yaml");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Files.size(), 8u);
  // The missing target stays "" and is not replaced by the source's name at this stage; the
  // unknown key mode has no effect.
  EXPECT_EQ(got->FilesToCopy(),
            (std::vector<FileCopyOption>{{"first.txt", ""}, {"dir/second.txt", "out/second.txt"}}));
}

// A copy of some settings is its holder's own; the set-up steps change the document through
// references to its entries.
TEST(OptionsFromYAMLTest, SettingsCopiesAreIndependentOfTheDocument) {
  base::Result<Options> got = OptionsFromYAML(
      "veskd:\n  name: d\nclients:\n  - account-name: $NAME\n    register: false\n", "t.yaml");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // A second whole copy, so that the changes made below can be checked against the untouched *got.
  Options options = *got;

  RawSettings client = options.Clients[0];
  // A false result means success here, as it does for mapSliceSet() below.
  ASSERT_FALSE(applyVars(client, {{"NAME", "alpha"}}));
  std::erase_if(client.entries(), [](const SettingsEntry& e) { return e.key == "register"; });
  EXPECT_EQ(Encode(client), "account-name: alpha\n");
  // Neither the substitution nor the removal of register reached the entry that client was copied
  // from.
  EXPECT_EQ(Encode(options.Clients[0]), "account-name: $NAME\nregister: false\n");

  // The document has no database mapping, so the dotted path has to create it along with dsn.
  ASSERT_FALSE(mapSliceSet(options.Veskd, "database.dsn", "$DSN"));
  base::Result<std::string> file = marshalSettings(options.Veskd, {{"DSN", "postgres://x"}});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, "name: d\ndatabase:\n  dsn: postgres://x\n");
  // marshalSettings() substitutes in the settings it is given: $DSN, set above, has become the
  // real value in options.Veskd as well as in the text.
  EXPECT_EQ(Encode(options.Veskd), *file);
  EXPECT_EQ(Encode(got->Veskd), "name: d\n");  // the Options copied from is left alone
}

}  // namespace
}  // namespace tamsel
