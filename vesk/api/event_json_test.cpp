// Event items under the three encodings, the event reading hook with its "encoding" key and the
// writing hook of the Protocol Buffers JSON mapping; the YAML form of an item.

#include "vesk/api/event_json.h"

#include <gtest/gtest.h>

#include <string>

#include "config/yaml_reader.h"
#include "config/yaml_writer.h"

namespace vesk::api {
namespace {

const std::string Z = "\"00000000-0000-0000-0000-000000000000\"";

std::string Text(const base::Error& err) { return err ? err.Text() : "<no error>"; }

TEST(EventJsonTest, WritingOneItem) {
  const struct {
    Item item;
    ItemEncoding encoding;
    std::string want;  // the JSON, or the error text
  } cases[] = {
      {Item("hi"), ItemEncoding::ItemBinary, "\"aGk=\""},
      {Item(std::string("\xff\x00", 2)), ItemEncoding::ItemBinary, "\"/wA=\""},
      {Item(""), ItemEncoding::ItemBinary, "\"\""},
      {Item("a<b>&\"c\""), ItemEncoding::ItemText, R"("a\u003cb\u003e\u0026\"c\"")"},
      {Item("\xff"), ItemEncoding::ItemText, "Not a valid UTF-8 string"},
      {Item(" {\"a\": [1, 2]} "), ItemEncoding::ItemJSON, " {\"a\": [1, 2]} "},
      {Item("{\"a\":1} {}"), ItemEncoding::ItemJSON, "Not a valid JSON item"},
      {Item(""), ItemEncoding::ItemJSON, "Not a valid JSON item"},
      {Item("x"), static_cast<ItemEncoding>(5), "unsupported encoding: ItemEncoding(5)"},
  };
  for (const auto& c : cases) {
    auto r = MarshalJSONEncoded(c.item, c.encoding);
    EXPECT_EQ(r.ok() ? *r : r.error().Text(), c.want) << c.want;
  }
}

TEST(EventJsonTest, ReadingOneItem) {
  const struct {
    ItemEncoding encoding;
    std::string raw;
    std::string want;  // the item's bytes, or the error text
  } cases[] = {
      {ItemEncoding::ItemBinary, "\"aGk=\"", "hi"},
      {ItemEncoding::ItemBinary, "\"aG\\u0073=\"", "hk"},  // escapes are resolved first
      {ItemEncoding::ItemBinary, "\"aGk=\\r\\n\"", "hi"},  // line breaks are skipped
      {ItemEncoding::ItemBinary, "null", ""},
      {ItemEncoding::ItemBinary, "\"aGk\"", "invalid Base64 data at input byte 3"},
      {ItemEncoding::ItemBinary, "\"a!k=\"", "invalid Base64 data at input byte 1"},
      {ItemEncoding::ItemBinary, "12", "cannot read a number into api.Item"},
      {ItemEncoding::ItemText, "\"caf\\u00e9\"", "caf\xc3\xa9"},
      {ItemEncoding::ItemText, "null", ""},
      {ItemEncoding::ItemJSON, " { \"a\" : 1 } ", " { \"a\" : 1 } "},
      {static_cast<ItemEncoding>(3), "\"x\"", "Unsupported encoding: ItemEncoding(3)"},
  };
  for (const auto& c : cases) {
    auto r = JSONUnmarshalItem(c.encoding, c.raw);
    EXPECT_EQ(r.ok() ? std::string(r->view()) : r.error().Text(), c.want) << c.raw;
  }
}

TEST(EventJsonTest, MappingWriterTriesTheWritersEncodings) {
  Event e;
  e.ID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
  e.Type = "t<1>";
  e.Index = 2;
  e.ItemCount = 3;
  e.Checksum = Checksum{4};

  ProtoJSONWriter json_text({ItemEncoding::ItemJSON, ItemEncoding::ItemText});
  // No items: the first encoding, no "items" key, zero values written.
  EXPECT_EQ(*MarshalProtoJSON(Event{}, json_text),
            "{\"checksum\":0,\"encoding\":\"json\",\"id\":" + Z +
                ",\"index\":0,\"itemCount\":0,\"type\":\"\"}");

  e.Items = {Item("{ \"a\" : \"<&>\" }"), Item("[1, 2]")};
  EXPECT_EQ(*MarshalProtoJSON(e, json_text),
            "{\"checksum\":4,\"encoding\":\"json\",\"id\":\"3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c\","
            "\"index\":2,\"itemCount\":3,\"items\":[{\"a\":\"\\u003c\\u0026\\u003e\"},[1,2]],"
            "\"type\":\"t\\u003c1\\u003e\"}");

  e.Items.push_back(Item("plain"));
  const std::string text = *MarshalProtoJSON(e, json_text);
  EXPECT_NE(text.find("\"encoding\":\"text\""), std::string::npos);
  EXPECT_NE(text.find("\"items\":[\"{ \\\"a\\\" : \\\"\\u003c\\u0026\\u003e\\\" }\",\"[1, 2]\","
                      "\"plain\"]"),
            std::string::npos);

  e.Items.push_back(Item("\xff"));
  EXPECT_EQ(Text(MarshalProtoJSON(e, json_text).error()),
            "No suitable encoding for event 3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c in [ItemJSON "
            "ItemText]");
  // The writer's preference is its own and stays as it was on every way out.
  EXPECT_EQ(json_text.ItemEncodings(),
            (std::vector{ItemEncoding::ItemJSON, ItemEncoding::ItemText}));

  // Without a preference: binary, whatever the items.
  ProtoJSONWriter plain;
  const std::string binary = *MarshalProtoJSON(e, plain);
  EXPECT_NE(binary.find("\"encoding\":\"binary\""), std::string::npos);
  EXPECT_NE(binary.find("\"items\":[\"eyAiYSIgOiAiPCY+IiB9\",\"WzEsIDJd\",\"cGxhaW4=\",\"/w==\"]"),
            std::string::npos);
  // What the mapping wrote reads back through the event's own hook.
  Event back;
  ASSERT_FALSE(UnmarshalProtoJSON(back, binary));
  EXPECT_EQ(back, e);
  ASSERT_FALSE(back.UnmarshalJSON(text.substr(0, text.size())));
  EXPECT_EQ(back.Items[2], Item("plain"));
}

TEST(EventJsonTest, ReadingEvents) {
  Event e;
  ASSERT_FALSE(e.UnmarshalJSON(
      R"({"ENCODING":"Text","items":["caf\u00e9",null],"Id":"3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c",)"
      R"("type":"t","index":1,"itemCount":2,"checksum":3,"other":[1]})"));
  EXPECT_EQ(e.Items, (std::vector<Item>{Item("caf\xc3\xa9"), Item("")}));
  EXPECT_EQ(e.ID.String(), "3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
  EXPECT_EQ(e.Type, "t");
  EXPECT_EQ(e.Index, 1u);
  EXPECT_EQ(e.ItemCount, 2u);
  EXPECT_EQ(e.Checksum.value, 3u);

  // Under json each item keeps its bytes, blanks included.
  ASSERT_FALSE(e.UnmarshalJSON(R"({"encoding":"json","items":[ {"a" :  1} , "s"]})"));
  EXPECT_EQ(e.Items, (std::vector<Item>{Item("{\"a\" :  1}"), Item("\"s\"")}));

  // null: the scalars are zero (and a fresh event has no items).
  e.Index = 9;
  ASSERT_FALSE(e.UnmarshalJSON("null"));
  EXPECT_EQ(e, Event{});

  const struct {
    const char* doc;
    std::string want;
  } failures[] = {
      {R"({"items":["!!"]})", "json: field Event.items: invalid Base64 data at input byte 0"},
      {R"({"encoding":"xml"})", "json: field Event.encoding: Invalid ItemEncoding: 'xml'"},
      {R"({"encoding":2})",
       "json: cannot read the number 2 into field Event.encoding of type api.ItemEncoding"},
      {R"({"index":"1"})", "json: cannot read a string into field Event.index of type uint64"},
      {R"({"items":{}})", "json: cannot read an object into field Event.items of type []api.Item"},
      {"\"event\"", "json: cannot read a string into api.Event"},
  };
  for (const auto& c : failures) {
    Event target;
    target.Type = "kept";
    EXPECT_EQ(Text(target.UnmarshalJSON(c.doc)), c.want) << c.doc;
    EXPECT_EQ(target.Type, "kept");
  }
}

TEST(EventJsonTest, EnvelopesReadTheirEventsThroughTheHook) {
  Envelope env;
  ASSERT_FALSE(env.UnmarshalJSON(
      R"({"events":[{"encoding":"text","items":["a"]},null,{"items":["Yg=="]}],"last":true})"));
  ASSERT_EQ(env.Events.size(), 3u);
  EXPECT_EQ(env.Events[0].Items, (std::vector<Item>{Item("a")}));
  EXPECT_EQ(env.Events[1], Event{});
  EXPECT_EQ(env.Events[2].Items, (std::vector<Item>{Item("b")}));
  EXPECT_TRUE(env.Last);

  // A mismatch in a later event does not hide behind an event's own checks.
  EXPECT_EQ(Text(env.UnmarshalJSON(R"({"last":1,"events":[{"index":"x"}]})")),
            "json: cannot read a string into field Event.index of type uint64");
  EXPECT_EQ(Text(env.UnmarshalJSON(R"({"last":1,"events":[{}]})")),
            "json: cannot read the number 1 into field Envelope.last of type bool");

  OutputRequest req;
  ASSERT_FALSE(req.UnmarshalJSON(R"({"envelope":{"events":[{"encoding":"json","items":[{}]}]}})"));
  ASSERT_TRUE(req.Envelope.has_value());
  EXPECT_EQ(req.Envelope->Events.at(0).Items, (std::vector<Item>{Item("{}")}));
}

// An item's YAML value goes through the project's writer and reader as the same bytes, text or
// not.
TEST(EventJsonTest, ItemsInYaml) {
  const std::string bytes[] = {"hi", "", std::string("\xff\x00\x80", 3), "caf\xc3"};
  config::YamlList items;
  for (const std::string& b : bytes) items.push_back(MarshalYAML(Item(b)));
  base::Result<std::string> text = config::WriteYaml(config::YamlMap{{"items", items}});
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text,
            "items:\n"
            "  - hi\n"
            "  - \"\"\n"
            "  - !!binary /wCA\n"
            "  - !!binary Y2Fmww==\n");
  base::Result<config::YamlValue> back = config::ParseYaml(*text, "items.yaml");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, config::YamlValue(config::YamlMap{{"items", items}}));
}

}  // namespace
}  // namespace vesk::api
