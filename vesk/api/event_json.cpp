/*
 * Converts items and whole events to and from JSON, where an item's bytes can appear as base64, as
 * a plain string or as embedded JSON. Writing tries the writer's preferred encodings in order and
 * takes the first that suits every item, then names it in the "encoding" key. Reading goes the
 * other way: it collects the raw items, learns the encoding from the same object and only then
 * decodes them. The preference list is the one piece of shared state and is guarded by the
 * writer's mutex.
 */
#include "vesk/api/event_json.h"

#include <array>

#include "vesk/api/detail/json_codec.h"

namespace vesk::api {
namespace {

namespace json = detail::json;

base::Error ItemKindError(json::Kind kind) {
  return base::Error::New("cannot read " + std::string(json::KindName(kind)) + " into api.Item");
}

// The raw value must be exactly one JSON value; it is read as a string (null: empty).
base::Error ReadItemString(std::string_view raw, bool base64, Item& item) {
  json::Reader r(raw);
  const json::Kind kind = r.Peek();
  if (kind == json::Kind::kInvalid) return r.error();
  if (kind == json::Kind::kNull) {
    // Finish rejects anything left after the value, so "null" followed by more text fails and the
    // item is not cleared.
    if (!r.ReadNull() || !r.Finish()) return r.error();
    item.Clear();
    return {};
  }
  if (kind != json::Kind::kString) return ItemKindError(kind);
  std::string_view content;
  bool escaped = false;
  std::string text;
  if (!r.ReadRawString(content, escaped)) return r.error();
  // Base64 text without escapes is decoded straight from the raw view. Other strings need a full
  // read, which starts over with a second reader because the first is already past the string.
  if (escaped || !base64) {
    // Read again for the text (escapes resolved, invalid UTF-8 replaced).
    json::Reader again(raw);
    if (!again.ReadString(text)) return again.error();
    // The view now points into text, which is declared outside this block so that it lives until
    // the content is used.
    content = text;
  }
  if (!r.Finish()) return r.error();
  if (!base64) {
    item.Assign(content);
    return {};
  }
  return json::Base64Decode(content, item.Buffer());
}

// The positions are the case numbers in the event reader's switch, so a reordered or inserted key
// must be matched there.
constexpr std::array<std::string_view, 7> kRawEventKeys = {
    "id", "type", "index", "itemCount", "checksum", "items", "encoding"};

// Looks for the exact spelling first and then ignores case: "ItemCount" misses the first pass and
// gives 3 in the second. The -1 for an unknown key leads the event reader to skip its value.
int FindRawEventKey(std::string_view key) {
  for (size_t i = 0; i < kRawEventKeys.size(); ++i) {
    if (kRawEventKeys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kRawEventKeys.size(); ++i) {
    if (json::EqualFold(kRawEventKeys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

base::Result<std::string> MarshalJSONEncoded(const Item& item, ItemEncoding encoding) {
  std::string out;
  switch (encoding) {
    case ItemEncoding::ItemBinary:
      json::AppendBase64String(out, item.view());
      return out;
    case ItemEncoding::ItemText:
      if (!json::ValidUTF8(item.view())) return base::Error::New("Not a valid UTF-8 string");
      json::AppendString(out, item.view());
      return out;
    case ItemEncoding::ItemJSON:
      if (!json::Valid(item.view())) return base::Error::New("Not a valid JSON item");
      // The item already is JSON text, so its bytes go out unchanged, blanks included;
      // MarshalProtoJSON compacts them afterwards.
      return std::string(item.view());
  }
  return base::Error::New("unsupported encoding: " + String(encoding));
}

config::YamlValue MarshalYAML(const Item& item) { return config::YamlValue(item.view()); }

base::Result<Item> JSONUnmarshalItem(ItemEncoding encoding, std::string_view raw) {
  Item item;
  switch (encoding) {
    case ItemEncoding::ItemBinary:
    case ItemEncoding::ItemText:
      if (base::Error err = ReadItemString(raw, encoding == ItemEncoding::ItemBinary, item)) {
        return err;
      }
      return item;
    case ItemEncoding::ItemJSON:
      // Keeps the value's own text, so a raw null becomes an item of four bytes here, while the
      // other two encodings turn it into an empty item.
      item.Assign(raw);
      return item;
  }
  return base::Error::New("Unsupported encoding: " + String(encoding));
}

void ProtoJSONWriter::SetItemEncodings(std::vector<ItemEncoding> preferred) {
  std::lock_guard<std::mutex> lock(mu_);
  preferred_ = std::move(preferred);
}

// Returns a copy, so a caller can walk the list after the lock is released while another thread
// sets a new one. An empty list stands for base64 alone.
std::vector<ItemEncoding> ProtoJSONWriter::ItemEncodings() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (preferred_.empty()) return {ItemEncoding::ItemBinary};
  return preferred_;
}

base::Result<std::string> MarshalProtoJSON(const Event& event, const ProtoJSONWriter& writer) {
  const std::vector<ItemEncoding> encodings = writer.ItemEncodings();
  std::string items;
  // With text before binary preferred and the items "hi" and the single byte FF, text fails on the
  // second item; binary then writes "aGk=" and "/w==" for both. An event without items takes the
  // first encoding, since nothing can rule it out.
  for (ItemEncoding encoding : encodings) {
    // Drops what a failed attempt has already written; otherwise its items would precede those of
    // the next encoding.
    items.clear();
    bool suits = true;
    for (size_t i = 0; i < event.Items.size() && suits; ++i) {
      auto written = MarshalJSONEncoded(event.Items[i], encoding);
      if (!written.ok()) {
        suits = false;  // this encoding does not suit every item: try the next one
        break;
      }
      if (i != 0) items += ',';
      if (encoding == ItemEncoding::ItemJSON) {
        // Compact reports an error when it cannot process the text; that also counts as unsuitable
        // and ends the inner loop.
        suits = !json::Compact(items, *written);
      } else {
        items += *written;
      }
    }
    if (!suits) continue;
    // The keys are written in alphabetical order, and "items" is left out altogether for an event
    // without items.
    std::string out = "{\"checksum\":";
    detail::AppendDecimal(out, event.Checksum.value);
    out += ",\"encoding\":\"";
    out += MarshalText(encoding);
    out += "\",\"id\":";
    json::AppendUUID(out, event.ID);
    out += ",\"index\":";
    detail::AppendDecimal(out, event.Index);
    out += ",\"itemCount\":";
    detail::AppendDecimal(out, event.ItemCount);
    if (!event.Items.empty()) {
      out += ",\"items\":[";
      out += items;
      out += ']';
    }
    out += ",\"type\":";
    json::AppendString(out, event.Type);
    out += '}';
    return out;
  }
  std::string names;
  for (ItemEncoding encoding : encodings) {
    if (!names.empty()) names += ' ';
    names += String(encoding);
  }
  return base::Error::New("No suitable encoding for event " + event.ID.String() + " in [" + names +
                          "]");
}

base::Error UnmarshalProtoJSON(Event& event, std::string_view raw) {
  return event.UnmarshalJSON(raw);
}

namespace detail {

// Reads the event's keys first (a failure leaves the event as it was), then appends the items
// decoded under the event's encoding (the first failure stops there), then sets the other
// fields.
bool JsonReadHook<Event>::Read(JsonDecoder& d, Event& e) {
  json::Reader& r = d.reader();
  const json::Kind kind = r.Peek();
  if (kind == json::Kind::kInvalid) return false;
  // A null resets the single fields but leaves the items already in the event alone.
  if (kind == json::Kind::kNull) {
    e.ID = UUID();
    e.Type.clear();
    e.Index = 0;
    e.ItemCount = 0;
    e.Checksum = Checksum{};
    return r.ReadNull();
  }
  if (kind != json::Kind::kObject) {
    // Moves past the unwanted value before failing, so the reader is not left standing in front of
    // it.
    if (!r.SkipValue()) return false;
    return d.Fail(
        base::Error::New("cannot read " + std::string(json::KindName(kind)) + " into api.Event"),
        JsonField{});
  }

  UUID id;
  std::string type;
  uint64_t index = 0;
  uint64_t item_count = 0;
  uint32_t checksum = 0;
  std::vector<std::string_view> items;
  ItemEncoding encoding = ItemEncoding::ItemBinary;

  // Mismatches inside the event fail the event; the caller's own are kept aside meanwhile.
  base::Error outer = d.TakeMismatch();
  auto field = [](std::string_view key) { return JsonField{"Event", key}; };
  bool ok = r.BeginObject();
  bool first = true;
  std::string_view key;
  while (ok && r.NextMember(key, first)) {
    switch (FindRawEventKey(key)) {
      case 0:
        ok = ReadJsonValue(d, id, field("id"));
        break;
      case 1:
        ok = ReadJsonValue(d, type, field("type"));
        break;
      case 2:
        ok = ReadJsonValue(d, index, field("index"));
        break;
      case 3:
        ok = ReadJsonValue(d, item_count, field("itemCount"));
        break;
      case 4:
        ok = ReadJsonValue(d, checksum, field("checksum"));
        break;
      case 5: {
        const json::Kind k = r.Peek();
        // A repeated "items" key replaces the earlier list instead of adding to it, and null or a
        // mismatched kind empties it.
        items.clear();
        if (k == json::Kind::kNull) {
          ok = r.ReadNull();
        } else if (k != json::Kind::kArray) {
          ok = k != json::Kind::kInvalid && d.Mismatch(k, "[]api.Item", field("items"));
        } else {
          ok = r.BeginArray();
          bool first_item = true;
          while (ok && r.NextElement(first_item)) {
            std::string_view raw;
            // Only the raw text is noted here, because "encoding" may come after "items" in the
            // object and decides how the items are read.
            ok = r.SkipValue(&raw);
            items.push_back(raw);
          }
          // The loop ends both at the closing bracket and on a syntax error; failed() tells the
          // two apart.
          ok = ok && !r.failed();
        }
        break;
      }
      case 6: {
        const json::Kind k = r.Peek();
        // A null keeps the encoding held so far, which is base64 unless an earlier "encoding" key
        // changed it.
        if (k == json::Kind::kNull) {
          ok = r.ReadNull();
        } else if (k != json::Kind::kString) {
          ok = k != json::Kind::kInvalid && d.Mismatch(k, "api.ItemEncoding", field("encoding"));
        } else {
          std::string text;
          ok = r.ReadString(text);
          if (ok) {
            if (base::Error err = UnmarshalText(encoding, text))
              ok = d.Fail(err, field("encoding"));
          }
        }
        break;
      }
      default:
        ok = r.SkipValue();
    }
  }
  ok = ok && !r.failed();
  base::Error mine = d.TakeMismatch();
  // Put back before either early return, so the caller's own mismatch survives even when this
  // event fails.
  d.PutMismatch(std::move(outer));
  if (!ok) return false;
  if (mine) return d.Stop(mine);

  // New items go behind those the event already holds: with 2 present and 3 read, it ends up with
  // 5.
  e.Items.reserve(e.Items.size() + items.size());
  for (std::string_view raw : items) {
    auto item = JSONUnmarshalItem(encoding, raw);
    // If the third raw item fails, the first two stay appended while ID, Type and the numbers keep
    // their old values.
    if (!item.ok()) return d.Fail(item.error(), field("items"));
    e.Items.push_back(std::move(*item));
  }
  e.ID = id;
  e.Type = std::move(type);
  e.Index = index;
  e.ItemCount = item_count;
  e.Checksum = Checksum{checksum};
  return true;
}

}  // namespace detail
}  // namespace vesk::api
