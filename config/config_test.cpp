/*
 * Checks Config from the outside: tests mix flags, environment variables, a file on disk, defaults
 * and overrides, then compare what the getters answer. The fixture gives each test its own
 * temporary directory, which TearDown deletes, and a ScopedEnv that undoes changes to the process
 * environment. Load joins a file to the test prefix, while tests that need other sources build a
 * Config by hand. The conversion tests are tables whose cases each get a fresh Config, so no value
 * carries over from one case to the next. Since the environment belongs to the whole process,
 * these tests must not run in parallel threads of one process.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace config {
namespace {

using namespace std::chrono_literals;
using List = ConfigValue::List;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Variable names are this prefix, an underscore and the upper-cased key, so "nats-url" is looked
// up as VT_CFGTEST_NATS-URL.
constexpr const char* kPrefix = "VT_CFGTEST";

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A copy would restore the same variables a second time, perhaps over a later change, so copying
  // is switched off.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // A nullopt entry means the variable did not exist before, so it is removed again rather than
    // left behind as an empty string.
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  // Must run before the variable is changed. Only the first call for a name records anything:
  // after Set("X", "1") and Set("X", "2") the destructor still brings back the value from before
  // both.
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    // The text is copied because the pointer from getenv may go stale once setenv or unsetenv
    // touches the variable.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
    // afterwards tmpl holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // directory.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed out for reading. Binary mode keeps line ends exactly as given,
  // and a file of the same name is overwritten.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A Config over `text` in the file `name`, with the test environment prefix switched on.
  std::unique_ptr<Config> Load(const std::string& name, const std::string& text) {
    auto c = std::make_unique<Config>();
    c->SetConfigFile(WriteFile(name, text));
    base::Error err = c->ReadInConfig();
    // EXPECT rather than ASSERT, because the fatal gtest macros only work in functions that return
    // void. After a failed read the caller still gets a Config, without the file's values.
    EXPECT_FALSE(err) << err.Text();
    c->SetEnvPrefix(kPrefix);
    c->AutomaticEnv();
    return c;
  }

  std::filesystem::path dir_;
  // Destroyed with the fixture object, after TearDown, so the variables stay in force for the
  // whole test body.
  ScopedEnv env_;
};

// Each case turns the sources on one by one. The order proved is Set, given flag, environment,
// file, SetDefault, flag default. In "empty env is unset" the flag is not given and the variable
// is empty, so the answer comes from the file although a default exists too.
TEST_F(ConfigTest, PrecedenceFlagThenEnvironmentThenFileThenDefault) {
  struct Case {
    const char* name;
    bool flag_given;
    std::optional<std::string> env;  // nullopt: unset
    bool in_file;
    bool set_default;
    bool automatic_env;
    std::string want;
  } cases[] = {
      {"flag beats all", true, "env", true, true, true, "flag"},
      {"env beats file", false, "env", true, true, true, "env"},
      {"empty env is unset", false, "", true, true, true, "file"},
      {"file beats default", false, std::nullopt, true, true, true, "file"},
      {"SetDefault beats flag default", false, std::nullopt, false, true, true, "default"},
      {"flag default last", false, std::nullopt, false, false, true, "flag-default"},
      {"env beats defaults", false, "env", false, true, true, "env"},
      {"env needs AutomaticEnv", false, "env", true, true, false, "file"},
      {"flag without other sources", true, std::nullopt, false, false, true, "flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Local to the loop, so each case starts from the original environment instead of the one the
    // previous case left.
    ScopedEnv env;
    if (c.env) {
      env.Set("VT_CFGTEST_NATS-URL", *c.env);
    } else {
      // Removes a value the surrounding shell may have set, which would otherwise win over the
      // file.
      env.Unset("VT_CFGTEST_NATS-URL");
    }
    Config cfg;
    // A case without the key still gets a valid file with some other key, so that ReadInConfig
    // succeeds in every case.
    cfg.SetConfigFile(WriteFile("p.yaml", c.in_file ? "nats-url: file\n" : "other: 1\n"));
    ASSERT_FALSE(cfg.ReadInConfig());
    cfg.SetEnvPrefix(kPrefix);
    if (c.automatic_env) cfg.AutomaticEnv();
    SimpleFlag flag("flag-default");
    if (c.flag_given) flag.Set("flag");
    cfg.BindFlag("nats-url", flag);
    if (c.set_default) cfg.SetDefault("nats-url", "default");
    EXPECT_EQ(cfg.GetString("nats-url"), c.want);
    // Lookup ignores the case of the key.
    EXPECT_EQ(cfg.GetString("NATS-URL"), c.want);
    // An override from Set wins even where the flag was given.
    cfg.Set("nats-url", "override");
    EXPECT_EQ(cfg.GetString("nats-url"), "override");
  }
}

TEST_F(ConfigTest, GivenFalseFlagBeatsTrueEnvironment) {
  env_.Set("VT_CFGTEST_LOGGING.DEBUG", "true");
  env_.Set("VT_CFGTEST_BATCH", "yes");
  Config cfg;
  cfg.SetEnvPrefix(kPrefix);
  cfg.AutomaticEnv();
  SimpleFlag debug(false), batch(false);
  cfg.BindFlag("logging.debug", debug);
  cfg.BindFlag("batch", batch);
  // The flag is bound but not yet given, so its default of false ranks below the variable.
  EXPECT_TRUE(cfg.GetBool("logging.debug"));
  EXPECT_FALSE(cfg.GetBool("batch"));  // "yes" is not one of the true spellings
  // The value equals the default, but Set marks the flag as given, and that alone lifts it above
  // the variable.
  debug.Set(false);                    // --debug=false
  EXPECT_FALSE(cfg.GetBool("logging.debug"));
}

TEST_F(ConfigTest, EnvironmentNamesKeepDotsAndDashes) {
  Config cfg;
  cfg.SetEnvPrefix("VESK_TAMSEL");
  EXPECT_EQ(cfg.EnvName("logging.debug"), "VESK_TAMSEL_LOGGING.DEBUG");
  EXPECT_EQ(cfg.EnvName("no-prompt"), "VESK_TAMSEL_NO-PROMPT");
  EXPECT_EQ(cfg.EnvName("Auto-Startup"), "VESK_TAMSEL_AUTO-STARTUP");
  EXPECT_EQ(cfg.EnvName("tls.private-key"), "VESK_TAMSEL_TLS.PRIVATE-KEY");
  // With no prefix there is no leading underscore either.
  Config bare;
  EXPECT_EQ(bare.EnvName("a.b-c"), "A.B-C");

  env_.Set("VT_CFGTEST_LOGGING.TRACE", "1");
  env_.Set("VT_CFGTEST_NO-PROMPT", "True");
  env_.Set("VT_CFGTEST_AUTO_STARTUP", "true");  // underscores do not stand for dashes
  // With the dashed name removed, only the underscored variable is left, so a true answer below
  // could come from nowhere else.
  env_.Unset("VT_CFGTEST_AUTO-STARTUP");
  Config lookup;
  lookup.SetEnvPrefix(kPrefix);
  lookup.AutomaticEnv();
  EXPECT_TRUE(lookup.GetBool("logging.trace"));
  EXPECT_TRUE(lookup.GetBool("No-Prompt"));
  EXPECT_FALSE(lookup.GetBool("auto-startup"));
  EXPECT_FALSE(lookup.IsSet("auto-startup"));
  EXPECT_TRUE(lookup.IsSet("logging.trace"));
}

// Strings must match one of the exact spellings "1", "t", "T", "TRUE", "true" or "True", so mixed
// case as in "tRUE" or a leading blank gives false. Numbers are true when not zero, as 0.5 shows,
// while a list or null is false.
TEST_F(ConfigTest, BooleanSpellings) {
  struct Case {
    ConfigValue value;
    bool want;
  } cases[] = {
      {"1", true},      {"t", true},      {"T", true},        {"TRUE", true},   {"true", true},
      {"True", true},   {"0", false},     {"f", false},       {"F", false},     {"FALSE", false},
      {"false", false}, {"False", false}, {"yes", false},     {"on", false},    {"tRUE", false},
      {" true", false}, {"2", false},     {true, true},       {false, false},   {1, true},
      {0, false},       {0.5, true},      {List{"1"}, false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Set("b", c.value);
    // The literal form quotes strings, so a failure message tells "1" from 1.
    EXPECT_EQ(cfg.GetBool("b"), c.want) << c.value.LiteralString();
  }
  // The environment goes through the same rule.
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    env_.Set("VT_CFGTEST_B", text);
    Config cfg;
    cfg.SetEnvPrefix(kPrefix);
    cfg.AutomaticEnv();
    EXPECT_TRUE(cfg.GetBool("b")) << text;
  }
}

// Parts with units add up, so "2h45m" is 165 minutes, and a sign is allowed. Numbers without a
// unit count nanoseconds and lose their fraction: "2.9" and 2.9 both give 2ns. Text that does not
// parse and values of other kinds give zero, not an error.
TEST_F(ConfigTest, Durations) {
  struct Case {
    ConfigValue value;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"300ms", 300ms},  {"1.5h", 90min}, {"2h45m", 2h + 45min},
      {"1m30s", 90s},    {"-2s", -2s},    {"0", 0ns},
      {int64_t{5}, 5ns},  // a bare number counts nanoseconds
      {"5", 5ns},        {"2.9", 2ns},    {2.9, 2ns},
      {"1d", 0ns},  // unknown unit
      {"soon", 0ns},     {true, 0ns},     {List{"1s"}, 0ns},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.SetDefault("nats-timeout", c.value);
    EXPECT_EQ(cfg.GetDuration("nats-timeout"), c.want) << c.value.LiteralString();
  }
  auto cfg = Load("d.yaml", "nats-timeout: 10s\nretry: 250\n");
  EXPECT_EQ(cfg->GetDuration("nats-timeout"), 10s);
  EXPECT_EQ(cfg->GetDuration("retry"), 250ns);
  EXPECT_EQ(cfg->GetDuration("missing"), 0ns);
  // Set after the file was loaded, yet it replaces the file's 10s, because the environment is
  // consulted at query time.
  env_.Set("VT_CFGTEST_NATS-TIMEOUT", "1m30s");
  EXPECT_EQ(cfg->GetDuration("nats-timeout"), 90s);
}

TEST_F(ConfigTest, ListsFromTheEnvironmentSplitAtWhiteSpace) {
  Config cfg;
  cfg.SetEnvPrefix(kPrefix);
  cfg.AutomaticEnv();
  SimpleFlag var(List{});
  cfg.BindFlag("var", var);

  // Keeps a variable from outside the test from filling the list.
  env_.Unset("VT_CFGTEST_VAR");
  EXPECT_FALSE(cfg.IsSet("var"));  // a flag's default does not count
  EXPECT_TRUE(cfg.GetStringSlice("var").empty());

  env_.Set("VT_CFGTEST_VAR", "");
  EXPECT_FALSE(cfg.IsSet("var"));

  // Blanks, tabs and line ends separate the items, and white space at either end yields no empty
  // item. The equals sign has no meaning here, so "C=x=y" stays whole and "D=" keeps its empty
  // right side.
  env_.Set("VT_CFGTEST_VAR", "  A=1 B=2\tC=x=y\n D= ");
  EXPECT_TRUE(cfg.IsSet("var"));
  EXPECT_THAT(cfg.GetStringSlice("var"), ElementsAre("A=1", "B=2", "C=x=y", "D="));

  // A flag that already holds a list is taken item by item without splitting, so the comma in
  // "B=2,C=3" survives.
  var.Set(List{"A=1", "B=2,C=3"});
  EXPECT_THAT(cfg.GetStringSlice("var"), ElementsAre("A=1", "B=2,C=3"));
}

// List items are turned into text one at a time, and a null item becomes an empty string so that
// positions do not shift. A lone string is split at white space, another scalar such as 7 becomes
// a list of one, and a mapping or null gives an empty list.
TEST_F(ConfigTest, StringSlicesFromOtherValues) {
  struct Case {
    ConfigValue value;
    std::vector<std::string> want;
  } cases[] = {
      {List{"a", 1, true, 1.5, nullptr}, {"a", "1", "true", "1.5", ""}},
      {"admin  reader", {"admin", "reader"}},
      {"", {}},
      {7, {"7"}},
      {ConfigMap{{"a", 1}}, {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Set("roles", c.value);
    EXPECT_EQ(cfg.GetStringSlice("roles"), c.want) << c.value.LiteralString();
  }
}

// Each row gives one value and what it reads as in text, integer and floating form. Fractions are
// cut towards zero (-2.75 gives -2), "0x10" reads as 16, and " 42" gives 0 because of its leading
// blank. Floats are written without an exponent, so 1e6 is "1000000". 1e300 is too large for
// int64_t and gives 0.
TEST_F(ConfigTest, ScalarConversions) {
  struct Case {
    ConfigValue value;
    std::string text;
    int64_t integer;
    double floating;
  } cases[] = {
      {"abc", "abc", 0, 0},
      {"42", "42", 42, 42},
      {"0x10", "0x10", 16, 16},
      {"1.5", "1.5", 1, 1.5},
      {" 42", " 42", 0, 0},
      {int64_t{-7}, "-7", -7, -7},
      {0.5, "0.5", 0, 0.5},
      {1e6, "1000000", 1000000, 1e6},
      {-2.75, "-2.75", -2, -2.75},
      {1.5e-5, "0.000015", 0, 1.5e-5},
      {-0.0, "-0", 0, 0},
      {1e300, std::string("1") + std::string(300, '0'), 0, 1e300},
      {true, "true", 1, 1},
      {false, "false", 0, 0},
      {nullptr, "", 0, 0},
      {List{1}, "", 0, 0},
      {ConfigMap{{"a", 1}}, "", 0, 0},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Set("v", c.value);
    SCOPED_TRACE(c.value.LiteralString());
    EXPECT_EQ(cfg.GetString("v"), c.text);
    EXPECT_EQ(cfg.GetInt("v"), c.integer);
    EXPECT_DOUBLE_EQ(cfg.GetFloat64("v"), c.floating);
  }
  Config empty;
  // Get is the way to tell an absent key from an empty one, since the typed getters answer both
  // with an empty value.
  EXPECT_EQ(empty.Get("v"), std::nullopt);
  EXPECT_EQ(empty.GetString("v"), "");
  EXPECT_TRUE(empty.GetStringMap("v").empty());
}

TEST_F(ConfigTest, YamlFileKeepsQuotedScalarsAsStrings) {
  auto cfg = Load("c.yaml", R"(Account-Name: "007"
force-start: true
quoted-bool: "true"
TLS:
  Timeout: 0.5
service:
  settings:
    AutoSuccess: 1
    Label: '1'
)");
  // The quotes keep this a string; read as a number it would lose its leading zeros.
  EXPECT_EQ(cfg->Get("account-name"), ConfigValue("007"));
  EXPECT_EQ(cfg->Get("FORCE-START"), ConfigValue(true));
  EXPECT_EQ(cfg->Get("quoted-bool"), ConfigValue("true"));
  EXPECT_EQ(cfg->Get("tls.timeout"), ConfigValue(0.5));
  EXPECT_DOUBLE_EQ(cfg->GetFloat64("Tls.Timeout"), 0.5);
  // Keys are lower-cased at every depth, while 1 and '1' stay an integer and a string.
  EXPECT_EQ(cfg->GetStringMap("service.settings"), (ConfigMap{{"autosuccess", 1}, {"label", "1"}}));
}

TEST_F(ConfigTest, JsonFile) {
  auto cfg = Load("c.json", R"({"Nats-URL": "nats://h:4222", "tls": {"Timeout": 2},
    "actors": {"A": {"roles": ["x", "y"]}}})");
  EXPECT_EQ(cfg->GetString("nats-url"), "nats://h:4222");
  EXPECT_EQ(cfg->Get("tls.timeout"), ConfigValue(2));
  EXPECT_DOUBLE_EQ(cfg->GetFloat64("tls.timeout"), 2.0);
  EXPECT_THAT(cfg->GetStringSlice("actors.a.roles"), ElementsAre("x", "y"));
  // The keys come in the order of the file, and a list counts as one key instead of being opened
  // up.
  EXPECT_THAT(cfg->AllKeys(), ElementsAre("nats-url", "tls.timeout", "actors.a.roles"));
}

TEST_F(ConfigTest, SubAndAllKeysFollowTheSourcesOrder) {
  auto cfg = Load("c.yaml", R"(nats-url: nats://x:4222
actors:
  Zed:
    kind: worker
    service:
      type: tamsel.emitter
      settings:
        AutoSuccess: 1
        Outputs: [a, b]
  alpha:
    name: alpha
  0:
    name: first
)");
  // Bound flags supply defaults; their keys come first, in bind order.
  SimpleFlag url("nats://localhost:4222"), timeout(int64_t{0}), tls_timeout(4.0);
  // None of these flags is given, so each one ranks below the file.
  cfg->BindFlag("nats-url", url);
  cfg->BindFlag("nats-timeout", timeout);
  cfg->BindFlag("tls.timeout", tls_timeout);

  // "nats-url" is known to both a flag and the file but is listed once, at its bound position.
  // Keys found only in the file follow in file order, unsorted, which is why actors.0 comes last.
  EXPECT_THAT(
      cfg->AllKeys(),
      ElementsAre("nats-url", "nats-timeout", "tls.timeout", "actors.zed.kind",
                  "actors.zed.service.type", "actors.zed.service.settings.autosuccess",
                  "actors.zed.service.settings.outputs", "actors.alpha.name", "actors.0.name"));
  EXPECT_EQ(cfg->GetString("nats-url"), "nats://x:4222");
  EXPECT_DOUBLE_EQ(cfg->GetFloat64("tls.timeout"), 4.0);

  auto zed = cfg->Sub("Actors.ZED");
  ASSERT_NE(zed, nullptr);
  EXPECT_THAT(zed->AllKeys(), ElementsAre("kind", "service.type", "service.settings.autosuccess",
                                          "service.settings.outputs"));
  EXPECT_EQ(zed->GetString("kind"), "worker");
  // The name under actors.alpha must not show through in the sub-tree of its sibling.
  EXPECT_EQ(zed->GetString("name"), "");
  EXPECT_TRUE(zed->IsSet("service.type"));
  ConfigMap settings = zed->GetStringMap("service.settings");
  EXPECT_EQ(settings.Keys(), (std::vector<std::string>{"autosuccess", "outputs"}));
  EXPECT_EQ(*settings.Find("outputs"), ConfigValue(List{"a", "b"}));

  auto service = zed->Sub("service");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetString("type"), "tamsel.emitter");

  auto actors = cfg->Sub("actors");
  ASSERT_NE(actors, nullptr);
  // The empty key stands for the root, here the root of the sub-tree.
  EXPECT_EQ(actors->GetStringMap("").Keys(), (std::vector<std::string>{"zed", "alpha", "0"}));

  EXPECT_EQ(cfg->Sub("nats-url"), nullptr);  // not a mapping
  EXPECT_EQ(cfg->Sub("actors.nobody"), nullptr);
}

TEST_F(ConfigTest, SubKeepsPrecedenceAndTheEnvironment) {
  auto cfg = Load("c.yaml", "tls:\n  certificate: c.pem\nactors:\n  a:\n    kind: worker\n");
  SimpleFlag tls_timeout(4.0);
  tls_timeout.Set(0.5);
  cfg->BindFlag("tls.timeout", tls_timeout);
  cfg->SetDefault("tls.csr", "r.pem");
  env_.Set("VT_CFGTEST_TLS.CERTIFICATE", "env.pem");
  // Neither the file nor a flag or default mentions this key.
  env_.Set("VT_CFGTEST_ACTORS.A.STATUS", "ACTIVE");

  auto tls = cfg->Sub("tls");
  ASSERT_NE(tls, nullptr);
  EXPECT_DOUBLE_EQ(tls->GetFloat64("timeout"), 0.5);
  EXPECT_EQ(tls->GetString("certificate"), "env.pem");
  EXPECT_EQ(tls->GetString("csr"), "r.pem");
  // GetString finds the default, but IsSet does not count defaults.
  EXPECT_FALSE(tls->IsSet("csr"));
  // The bound flag's key comes first, then the SetDefault key, then the one from the file.
  EXPECT_THAT(tls->AllKeys(), ElementsAre("timeout", "csr", "certificate"));
  // The merged mapping answers as the keys do one by one.
  EXPECT_EQ(cfg->Get("tls"),
            ConfigValue(ConfigMap{{"timeout", 0.5}, {"csr", "r.pem"}, {"certificate", "env.pem"}}));

  // A key only the environment knows is found through the sub-tree as through the root.
  auto actor = cfg->Sub("actors.a");
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->GetString("status"), "ACTIVE");
  EXPECT_EQ(cfg->GetString("actors.a.status"), "ACTIVE");
  EXPECT_EQ(actor->GetString("kind"), "worker");
}

TEST_F(ConfigTest, AValueHidesTheSubTreeBelowIt) {
  // The unquoted word off is read as a string here, not as a boolean.
  auto cfg = Load("c.yaml", "tls: off\n");
  SimpleFlag tls_timeout(4.0);
  cfg->BindFlag("tls.timeout", tls_timeout);
  EXPECT_EQ(cfg->Get("tls"), ConfigValue("off"));
  // The file's plain value at "tls" ranks above the flag's default, so nothing below "tls" can be
  // reached.
  EXPECT_EQ(cfg->Get("tls.timeout"), std::nullopt);
  EXPECT_EQ(cfg->Sub("tls"), nullptr);
  EXPECT_THAT(cfg->AllKeys(), ElementsAre("tls"));

  // A given flag is higher than the file and brings the sub-tree back.
  tls_timeout.Set(1.0);
  EXPECT_EQ(cfg->Get("tls"), ConfigValue(ConfigMap{{"timeout", 1.0}}));
  EXPECT_THAT(cfg->AllKeys(), ElementsAre("tls.timeout"));

  // A variable stands for its whole key.
  auto plain = Load("d.yaml", "tls:\n  timeout: 3\n");
  // The variable replaces the whole mapping from the file, so the timeout of 3 disappears with it.
  env_.Set("VT_CFGTEST_TLS", "none");
  EXPECT_EQ(plain->Get("tls"), ConfigValue("none"));
  EXPECT_EQ(plain->Get("tls.timeout"), std::nullopt);
  EXPECT_THAT(plain->AllKeys(), ElementsAre("tls"));
}

// None of these files is created, so the error about the type shows that the extension is judged
// before the file is opened. The match is case-sensitive, and a dot in a directory name does not
// count as an extension.
TEST_F(ConfigTest, UnsupportedExtension) {
  struct Case {
    std::string file, want;
  } cases[] = {
      {"c.toml", R"(Unsupported Config Type "toml")"},
      {"c.YAML", R"(Unsupported Config Type "YAML")"},
      {"noext", R"(Unsupported Config Type "")"},
      {"dir.d/noext", R"(Unsupported Config Type "")"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.SetConfigFile((dir_ / c.file).string());
    EXPECT_EQ(cfg.ReadInConfig().Text(), c.want) << c.file;
  }
}

TEST_F(ConfigTest, FailedReadNamesTheFileAndKeepsTheEarlierValues) {
  auto cfg = Load("good.yaml", "nats-url: nats://kept:4222\n");
  struct Case {
    std::string name, text;  // an empty text: the file does not exist
    std::string want_prefix;
  } cases[] = {
      {"bad.yaml", "a: 1\nb: [2\n", "Could not parse config file \"%s\" at line 3, column 1: "},
      {"bad.json", "{\"a\": 1,\n\"b\" 2}",
       "Could not parse config file \"%s\" at line 2, column 5: "},
      {"missing.yaml", "", "Could not read config file \"%s\": no such file or directory"},
  };
  for (const Case& c : cases) {
    std::string path = (dir_ / c.name).string();
    if (!c.text.empty()) WriteFile(c.name, c.text);
    cfg->SetConfigFile(path);
    base::Error err = cfg->ReadInConfig();
    ASSERT_TRUE(err) << c.name;
    // Only the beginning is compared, which leaves the parser free to word the rest of its
    // message.
    EXPECT_THAT(err.Text(), StartsWith(base::Format(c.want_prefix, path))) << err.Text();
    EXPECT_EQ(cfg->GetString("nats-url"), "nats://kept:4222");
  }
  Config unnamed;
  EXPECT_EQ(unnamed.ReadInConfig().Text(), "Could not read config file: no file named");
}

TEST_F(ConfigTest, ReadingAgainReplacesTheFileValues) {
  Config cfg;
  cfg.SetConfigFile(WriteFile("a.yaml", "a: 1\nshared: a\n"));
  ASSERT_FALSE(cfg.ReadInConfig());
  cfg.SetConfigFile(WriteFile("b.yml", "b: 2\nshared: b\n"));
  ASSERT_FALSE(cfg.ReadInConfig());
  // The second read replaces the first file's tree instead of merging into it.
  EXPECT_FALSE(cfg.IsSet("a"));
  EXPECT_EQ(cfg.GetString("shared"), "b");
  EXPECT_EQ(cfg.GetInt("b"), 2);
}

TEST_F(ConfigTest, DefaultsAndOverridesTakeNestedValues) {
  Config cfg;
  // The dot inside the entry key "A.B" opens a further level, so the value is found at
  // service.settings.a.b.
  cfg.SetDefault("Service", ConfigMap{{"Settings", ConfigMap{{"A.B", 1}}}, {"type", "t"}});
  cfg.Set("service.settings.C", 2);
  EXPECT_EQ(cfg.GetInt("service.settings.a.b"), 1);
  EXPECT_EQ(cfg.GetInt("SERVICE.SETTINGS.C"), 2);
  EXPECT_FALSE(cfg.IsSet("service.type"));
  EXPECT_TRUE(cfg.IsSet("service.settings.c"));
  // The override joins the existing settings mapping, so its key is listed before service.type
  // although it was added later.
  EXPECT_THAT(cfg.AllKeys(),
              ElementsAre("service.settings.a.b", "service.settings.c", "service.type"));
  // The empty key names the root, where only a mapping can stand.
  EXPECT_THROW(cfg.SetDefault("", 1), std::invalid_argument);
}

}  // namespace
}  // namespace config
