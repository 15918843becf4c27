// The JSON forms of event items under an item encoding, and of whole events; the YAML form of an
// item.
//
// Items: MarshalJSONEncoded writes one item as Base64 (ItemBinary), as a JSON string of its
// text (ItemText, valid UTF-8 only) or as the JSON value it holds (ItemJSON, exactly one value
// with white space around allowed); JSONUnmarshalItem reads one back.
//
// Reading an event: every JSON reader of the records reads an Event through its own hook. Its
// keys are "id", "type", "index", "itemCount", "checksum", "items" and "encoding" (matched
// exactly, else ignoring ASCII case); a missing or null "encoding" means binary, so the plain
// JSON form of the record (keys of its field table, Base64 items) reads back as written. JSON
// null reads as an event whose identifier, type, index, item count and checksum are zero.
//
// Writing an event for the Protocol Buffers JSON mapping: MarshalProtoJSON tries the encodings
// a ProtoJSONWriter prefers, in order, and writes the event with the first under which every
// item can be written, as an object with sorted keys ("checksum", "encoding", "id", "index",
// "itemCount", "items" when there are items, "type") and no white space.
//
// All functions are thread-safe; ProtoJSONWriter may be shared between threads.

#ifndef VESK_API_EVENT_JSON_H_
#define VESK_API_EVENT_JSON_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/yaml_value.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"

namespace vesk::api {

// One item's JSON value under `encoding`. Errors: "Not a valid UTF-8 string" (ItemText),
// "Not a valid JSON item" (ItemJSON, the empty item too), "unsupported encoding: <name>".
base::Result<std::string> MarshalJSONEncoded(const Item& item, ItemEncoding encoding);

// The item's YAML value: its bytes as a string (WriteYaml tags one that is not UTF-8 !!binary).
config::YamlValue MarshalYAML(const Item& item);

// One item read from its raw JSON value under `encoding`: ItemBinary a Base64 string, ItemText
// a string (null gives the empty item for both), ItemJSON the raw bytes exactly as they stand.
// Another encoding fails with "Unsupported encoding: <name>".
base::Result<Item> JSONUnmarshalItem(ItemEncoding encoding, std::string_view raw);

// A writer of the Protocol Buffers JSON mapping as events see it: the item encodings it
// prefers, most preferred first. The preference belongs to the writer object; writing an
// event never changes it.
class ProtoJSONWriter {
 public:
  ProtoJSONWriter() = default;
  explicit ProtoJSONWriter(std::vector<ItemEncoding> preferred)
      : preferred_(std::move(preferred)) {}
  ProtoJSONWriter(const ProtoJSONWriter&) = delete;
  ProtoJSONWriter& operator=(const ProtoJSONWriter&) = delete;

  void SetItemEncodings(std::vector<ItemEncoding> preferred);
  // The preferred encodings; [ItemBinary] when none were given.
  std::vector<ItemEncoding> ItemEncodings() const;

 private:
  mutable std::mutex mu_;
  std::vector<ItemEncoding> preferred_;
};

// The event in the JSON mapping's form, under the first of the writer's encodings that suits
// every item; otherwise "No suitable encoding for event <id> in [<names>]".
base::Result<std::string> MarshalProtoJSON(const Event& event, const ProtoJSONWriter& writer);

// The mapping's reading hook: the same as event.UnmarshalJSON(raw).
base::Error UnmarshalProtoJSON(Event& event, std::string_view raw);

}  // namespace vesk::api

#endif  // VESK_API_EVENT_JSON_H_
