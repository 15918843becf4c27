/*
 * Decodes YAML or JSON text into one ConfigMap tree, with keys lower-cased and split at dots into
 * levels. ReadConfigFile takes the extension from the path, reads the file and hands the text to
 * ParseConfigText, which picks a reader. The YAML reader converts a parsed document recursively;
 * the JSON reader builds the same tree from parser events on an explicit stack. Both insert
 * entries through a strict detail::InsertAt, so colliding keys fail alike, and their errors name
 * the file.
 */
#include "config/config_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "config/tree.h"
#include "config/yaml_reader.h"

namespace config {
namespace {

// Nesting deeper than this is refused: the trees are walked recursively. The YAML reader has
// the same bound.
constexpr int kMaxDepth = YamlLimits().max_depth;

constexpr std::string_view kDuplicateKey =
    "key %q is given twice (keys are case-insensitive and '.' separates levels)";

base::Error ParseError(const std::string& name, int line, int column, std::string_view msg) {
  return base::Error::New(base::Format("Could not parse config file %q at line %d, column %d: %s",
                                       name, line, column, msg));
}

base::Error ParseErrorNoPosition(const std::string& name, std::string_view msg) {
  return base::Error::New(base::Format("Could not parse config file %q: %s", name, msg));
}

// An empty prefix means the top level, so no leading dot appears: "" and "a" give "a", "x" and
// "a.b" give "x.a.b".
std::string ChildKey(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

// ---- YAML ----

// Turns the YAML model into the loader's tree: keys become lower-cased, dotted paths.
class YamlReader {
 public:
  explicit YamlReader(const std::string& name) : name_(name) {}

  // A null document becomes an empty mapping before the top-level check could refuse it. That
  // check also ensures that Convert returns a mapping, which the last line dereferences.
  base::Result<ConfigMap> Read(std::string_view text) {
    base::Result<YamlValue> doc = ParseYaml(text, name_);
    if (!doc.ok()) {
      const auto* detail = doc.error().Detail<YamlErrorDetail>();
      if (detail == nullptr) return doc.error();
      return Fail(detail->mark, detail->what);
    }
    if (doc->is_null()) return ConfigMap();
    if (doc->AsMap() == nullptr) return Fail(doc->mark(), "the top level is not a mapping");
    base::Result<ConfigValue> value = Convert(*doc, "", doc->mark());
    if (!value.ok()) return value.error();
    return std::move(*value->AsMap());
  }

 private:
  base::Error Fail(YamlMark mark, std::string_view msg) const {
    if (mark.line == 0) return ParseErrorNoPosition(name_, msg);
    return ParseError(name_, static_cast<int>(mark.line), static_cast<int>(mark.column), msg);
  }

  // The reader bounds the depth, so the recursion is bounded too. `near` is the closest known
  // position, for values made without one.
  base::Result<ConfigValue> Convert(const YamlValue& v, const std::string& prefix, YamlMark near) {
    // `near` is passed by value, so a mark found here reaches the nested values but not the
    // siblings.
    if (v.mark().line != 0) near = v.mark();
    switch (v.kind()) {
      case YamlValue::Kind::kNull:
        return ConfigValue();
      case YamlValue::Kind::kBool:
        return ConfigValue(*v.AsBool());
      case YamlValue::Kind::kInt:
        return ConfigValue(*v.AsInt());
      case YamlValue::Kind::kFloat:
        return ConfigValue(*v.AsFloat());
      case YamlValue::Kind::kString:
        return ConfigValue(*v.AsString());
      case YamlValue::Kind::kList: {
        ConfigValue::List list;
        list.reserve(v.AsList()->size());
        for (const YamlValue& item : *v.AsList()) {
          auto c = Convert(item, prefix, near);
          if (!c.ok()) return c.error();
          list.push_back(std::move(*c));
        }
        return ConfigValue(std::move(list));
      }
      case YamlValue::Kind::kMap:
        break;
    }
    ConfigMap map;
    for (const YamlEntry& e : *v.AsMap()) {
      YamlMark key_mark = e.key.mark().line != 0 ? e.key.mark() : near;
      if (e.key.is_null()) return Fail(key_mark, "a mapping key is null; quote it if it is a name");
      if (!e.key.is_scalar()) return Fail(key_mark, "a mapping key must be a scalar");
      // The key as written: `0x10:` names "0x10", as a key of the loader is a name.
      std::string key_text(e.key.text());
      // The lower-cased path passed down only serves messages. The child is converted completely
      // before it is inserted, so a duplicate inside it is reported before a clash with its
      // siblings.
      auto c = Convert(e.value, ChildKey(prefix, detail::ToLowerAscii(key_text)), key_mark);
      if (!c.ok()) return c.error();
      std::string conflict;
      // `conflict` receives a path relative to this mapping. Under "x", `a.b: 1` followed by `a:
      // {B: 2}` collides at "a.b", which is reported as "x.a.b" at the mark of the second key.
      if (!detail::InsertAt(map, detail::SplitEntryKey(key_text), std::move(*c),
                            /*strict=*/true, &conflict)) {
        return Fail(key_mark, base::Format(kDuplicateKey, ChildKey(prefix, conflict)));
      }
    }
    return ConfigValue(std::move(map));
  }

  const std::string& name_;
};

// ---- JSON ----

// Builds the tree from parser events with an explicit stack, so depth costs no C++ stack.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonBuilder(const std::string& name) : name_(name) {}

  base::Result<ConfigMap> Read(std::string_view text) {
    // parse_error turns a byte offset into line and column with this text, so it must be set
    // before parsing starts.
    text_ = text;
    const bool ok = nlohmann::json::sax_parse(text, this);
    if (!ok || error_) {
      if (error_) return error_;
      return ParseErrorNoPosition(name_, "could not decode JSON");
    }
    if (!root_ || !root_->is_map()) {
      return ParseErrorNoPosition(name_, "the top level is not an object");
    }
    return std::move(*root_->AsMap());
  }

  bool null() override { return Add(ConfigValue()); }
  bool boolean(bool val) override { return Add(ConfigValue(val)); }
  bool number_integer(number_integer_t val) override { return Add(ConfigValue(val)); }
  // The library reports non-negative integers here and negative ones through number_integer. The
  // tree holds int64_t, so 9223372036854775807 passes and 9223372036854775808 is refused instead
  // of wrapping to a negative number.
  bool number_unsigned(number_unsigned_t val) override {
    if (val > static_cast<number_unsigned_t>(INT64_MAX)) {
      return Fail(base::Format("number %d is out of range", val));
    }
    return Add(ConfigValue(static_cast<int64_t>(val)));
  }
  bool number_float(number_float_t val, const string_t&) override { return Add(ConfigValue(val)); }
  bool string(string_t& val) override { return Add(ConfigValue(std::move(val))); }
  bool binary(binary_t&) override { return Fail("binary values are not supported"); }

  bool start_object(std::size_t) override { return Push(true); }
  // The key waits in the object's frame until its value is complete. A nested container has a
  // frame of its own, so its keys do not overwrite this one.
  bool key(string_t& val) override {
    stack_.back().key = std::move(val);
    return true;
  }
  bool end_object() override { return Pop(); }
  bool start_array(std::size_t) override { return Push(false); }
  bool end_array() override { return Pop(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The library's texts read "[json.exception.parse_error.101] parse error at line 2,
    // column 5: <what went wrong>" or "[json.exception.out_of_range.406] <what went wrong>";
    // keep what went wrong and give the position in one form for all of them.
    std::string msg = ex.what();
    if (size_t end = msg.find("] "); !msg.empty() && msg[0] == '[' && end != std::string::npos) {
      msg.erase(0, end + 2);
    }
    if (msg.rfind("parse error", 0) == 0) {
      if (size_t colon = msg.find(": "); colon != std::string::npos) msg.erase(0, colon + 2);
    }
    // `position` counts the bytes read, the offending one included.
    size_t last = std::min(position, text_.size());
    size_t consumed = last > 0 ? last - 1 : 0;
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < consumed; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = ParseError(name_, line, static_cast<int>(consumed - line_start) + 1, msg);
    return false;
  }

 private:
  struct Frame {
    bool is_map;
    std::string prefix;  // dotted key of this container, for messages
    std::string key;     // the pending key of a mapping
    ConfigMap map;
    ConfigValue::List list;
  };

  // The events that fail here give no position, so the message has none. The false result,
  // returned through the callback, stops the parser.
  bool Fail(std::string msg) {
    error_ = ParseErrorNoPosition(name_, msg);
    return false;
  }

  // In an object the pending key names the container about to open; in a list the container takes
  // the list's own prefix, without an index. Push must call this before the new frame is on the
  // stack.
  std::string ChildPrefix() const {
    if (stack_.empty()) return "";
    const Frame& top = stack_.back();
    return top.is_map ? ChildKey(top.prefix, detail::ToLowerAscii(top.key)) : top.prefix;
  }

  bool Push(bool is_map) {
    // Checked before pushing: with a bound of 1000, the 1000th open container is accepted and the
    // next one refused.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      return Fail(base::Format("nesting deeper than %d levels", kMaxDepth));
    }
    Frame f{is_map, ChildPrefix(), "", {}, {}};
    stack_.push_back(std::move(f));
    return true;
  }

  // The finished frame comes off the stack first, so that Add files its value in the parent, under
  // the key still pending there, or as the root when no frame is left.
  bool Pop() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return f.is_map ? Add(ConfigValue(std::move(f.map))) : Add(ConfigValue(std::move(f.list)));
  }

  bool Add(ConfigValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (!top.is_map) {
      top.list.push_back(std::move(v));
      return true;
    }
    std::string conflict;
    if (!detail::InsertAt(top.map, detail::SplitEntryKey(top.key), std::move(v), /*strict=*/true,
                          &conflict)) {
      return Fail(base::Format(kDuplicateKey, ChildKey(top.prefix, conflict)));
    }
    return true;
  }

  const std::string& name_;
  std::string_view text_;
  std::vector<Frame> stack_;
  std::optional<ConfigValue> root_;
  base::Error error_;
};

// The extension of the last path element, without its dot; empty when it has none.
std::string Extension(const std::string& path) {
  // The dot must lie after the last slash: "conf.d/app" has its dot at 4 but its name starts at 7,
  // so it has no extension. "app." gives an empty one too, while ".yaml" gives "yaml".
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return path.substr(dot + 1);
}

// The comparison is case-sensitive, so "YAML" is refused. Keep the list in step with the branches
// of ParseConfigText.
bool IsSupported(std::string_view ext) { return ext == "yaml" || ext == "yml" || ext == "json"; }

base::Error Unsupported(std::string_view ext) {
  return base::Error::New(base::Format("Unsupported Config Type \"%s\"", ext));
}

}  // namespace

base::Result<ConfigMap> ParseConfigText(std::string_view text, std::string_view ext,
                                        const std::string& name) {
  if (ext == "json") return JsonBuilder(name).Read(text);
  if (ext == "yaml" || ext == "yml") return YamlReader(name).Read(text);
  return Unsupported(ext);
}

base::Result<ConfigMap> ReadConfigFile(const std::string& path) {
  const std::string ext = Extension(path);
  // Checked before the file is touched, so an unsupported extension gives the same error whether
  // or not the file exists.
  if (!IsSupported(ext)) return Unsupported(ext);
  auto text = base::ReadFile(path);
  if (!text.ok()) {
    return base::Error::Wrap(base::Format("Could not read config file %q: %s", path,
                                          base::ErrnoText(text.error().Code())),
                             text.error());
  }
  return ParseConfigText(*text, ext, path);
}

}  // namespace config
