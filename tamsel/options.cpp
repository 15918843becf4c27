/*
 * Turns a YAML document into an Options value. OptionsFromFile() reads the bytes and hands them to
 * OptionsFromYAML(), which has parseSettings() build a tree and a Decoder walk it, converting the
 * value of each known key to the kind its field needs. Inside the decoder a mismatch is thrown as
 * a DecodeFault, which saves the nested converters from passing errors up; OptionsFromYAML()
 * catches it and returns the error it carries.
 */
#include "tamsel/options.h"

#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "config/yaml_reader.h"

namespace tamsel {

std::vector<FileCopyOption> Options::FilesToCopy() const {
  std::vector<FileCopyOption> copies;
  for (const FileOption& f : Files) {
    // The optional is tested first, since an entry without a copy has no Source to read.
    if (f.Copy && !f.Copy->Source.empty()) copies.push_back(*f.Copy);
  }
  return copies;
}

namespace {

using config::YamlValue;

// Raised by the decoder and turned into the reader's error at its end.
struct DecodeFault {
  base::Error err;
};

// Decodes the document's values into the fields of Options.
class Decoder {
 public:
  // Keeps a view only, so the text behind `source` must outlive the decoder.
  explicit Decoder(std::string_view source) : source_(source) {}

  void Document(const SettingsValue& root, Options& out) {
    if (root.is_null()) return;
    if (root.AsMap() == nullptr) Fail(root, "", "a mapping at the top level");
    // Entries are taken in document order and assign their field anew, so a repeated key replaces
    // the earlier value, even with null: `dsn: a` followed by `dsn:` gives "".
    for (const SettingsEntry& e : *root.AsMap()) {
      const std::string* key = e.key.AsString();
      if (key == nullptr) continue;  // cannot name a field
      const SettingsValue& v = e.value;
      if (*key == "veskd") {
        out.Veskd = Mapping(v, *key);
      } else if (*key == "clients") {
        out.Clients = MappingList(v, *key);
      } else if (*key == "http") {
        out.HTTP = MappingList(v, *key);
      } else if (*key == "graphs") {
        out.Graphs = MappingTable(v, *key);
      } else if (*key == "pipelines") {
        out.Pipelines = MappingTable(v, *key);
      } else if (*key == "dsn") {
        out.Dsn = String(v, *key);
      } else if (*key == "vars") {
        out.Vars = Strings(v, *key);
      } else if (*key == "nodblock") {
        out.NoDBLock = Bool(v, *key);
      } else if (*key == "targetdir") {
        out.TargetDir = String(v, *key);
      } else if (*key == "configfilepath") {
        out.ConfigFilePath = String(v, *key);
      } else if (*key == "files") {
        out.Files = Files(v, *key);
      } else if (*key == "binarypaths") {
        out.BinaryPaths = Strings(v, *key);
      }
    }
  }

 private:
  // The mark of `at` supplies the position, and `field` is the path from the top level; it is
  // empty for the document itself, which drops the prefix. For `dsn: [a]` the part after the
  // position is "dsn: expected a string, found a list".
  [[noreturn]] void Fail(const SettingsValue& at, std::string_view field,
                         std::string_view expected) {
    std::string what = base::Format("expected %s, found %s", expected, Describe(at));
    if (!field.empty()) what = base::Format("%s: %s", field, what);
    throw DecodeFault{config::YamlError(source_, at.mark(), std::move(what))};
  }

  // What a value holds, for fault texts.
  static std::string_view Describe(const SettingsValue& v) {
    switch (v.kind()) {
      case YamlValue::Kind::kNull:
        return "null";
      case YamlValue::Kind::kBool:
        return "a boolean";
      case YamlValue::Kind::kInt:
        return "an integer";
      case YamlValue::Kind::kFloat:
        return "a number";
      case YamlValue::Kind::kString:
        return "a string";
      case YamlValue::Kind::kList:
        return "a list";
      case YamlValue::Kind::kMap:
        return "a mapping";
    }
    return "?";
  }

  // Any scalar's text as written (`dsn: 5` gives "5", `0x10` gives "0x10"); null gives "".
  std::string String(const SettingsValue& v, std::string_view field) {
    if (v.is_null()) return "";
    if (!v.is_scalar()) Fail(v, field, "a string");
    return std::string(v.text());
  }

  bool Bool(const SettingsValue& v, std::string_view field) {
    if (v.is_null()) return false;
    // The parsed kind decides, not the text, so `yes`, which is a string here, ends in Fail().
    if (const bool* b = v.AsBool()) return *b;
    Fail(v, field, "a boolean");
  }

  RawSettings Mapping(const SettingsValue& v, std::string_view field) {
    if (v.is_null()) return RawSettings();
    if (v.AsMap() == nullptr) Fail(v, field, "a mapping");
    return *v.AsMap();
  }

  std::vector<RawSettings> MappingList(const SettingsValue& v, std::string_view field) {
    std::vector<RawSettings> list;
    if (v.is_null()) return list;
    if (v.AsList() == nullptr) Fail(v, field, "a list of mappings");
    for (size_t i = 0; i < v.AsList()->size(); ++i) {
      // The index becomes part of the path, so a fault in the second client is reported for
      // "clients[1]".
      list.push_back(Mapping((*v.AsList())[i], base::Format("%s[%d]", field, i)));
    }
    return list;
  }

  std::map<std::string, RawSettings> MappingTable(const SettingsValue& v, std::string_view field) {
    std::map<std::string, RawSettings> table;
    if (v.is_null()) return table;
    if (v.AsMap() == nullptr) Fail(v, field, "a mapping");
    for (const SettingsEntry& e : *v.AsMap()) {
      // Unlike at the top level, a key here may be any scalar: `graphs: {7: {}}` is stored under
      // "7". A list or mapping used as a key fails under the name "graphs key".
      std::string key = String(e.key, base::Format("%s key", field));
      table[key] = Mapping(e.value, base::Format("%s.%s", field, key));
    }
    return table;
  }

  StringMap Strings(const SettingsValue& v, std::string_view field) {
    StringMap table;
    if (v.is_null()) return table;
    if (v.AsMap() == nullptr) Fail(v, field, "a mapping");
    for (const SettingsEntry& e : *v.AsMap()) {
      std::string key = String(e.key, base::Format("%s key", field));
      table[key] = String(e.value, base::Format("%s.%s", field, key));
    }
    return table;
  }

  std::vector<FileOption> Files(const SettingsValue& v, std::string_view field) {
    std::vector<FileOption> files;
    if (v.is_null()) return files;
    if (v.AsList() == nullptr) Fail(v, field, "a list of mappings");
    for (size_t i = 0; i < v.AsList()->size(); ++i) {
      const SettingsValue& entry = (*v.AsList())[i];
      std::string name = base::Format("%s[%d]", field, i);
      FileOption file;
      if (!entry.is_null()) {
        if (entry.AsMap() == nullptr) Fail(entry, name, "a mapping");
        for (const SettingsEntry& e : *entry.AsMap()) {
          if (e.key.AsString() != nullptr && *e.key.AsString() == "copy") {
            file.Copy = Copy(e.value, name + ".copy");
          }
        }
      }
      // Added even for a null entry or one without a copy, so positions in the result match those
      // in the document's list.
      files.push_back(std::move(file));
    }
    return files;
  }

  std::optional<FileCopyOption> Copy(const SettingsValue& v, const std::string& field) {
    // Null yields no copy at all, whereas `copy: {}` yields one with two empty strings;
    // FilesToCopy() leaves out both.
    if (v.is_null()) return std::nullopt;
    if (v.AsMap() == nullptr) Fail(v, field, "a mapping");
    FileCopyOption copy;
    for (const SettingsEntry& e : *v.AsMap()) {
      const std::string* key = e.key.AsString();
      if (key == nullptr) continue;
      // Keys other than source and target are passed over, and a missing one leaves its string
      // empty.
      if (*key == "source") copy.Source = String(e.value, field + ".source");
      if (*key == "target") copy.Target = String(e.value, field + ".target");
    }
    return copy;
  }

  std::string_view source_;
};

}  // namespace

base::Result<Options> OptionsFromYAML(std::string_view text, std::string_view source) {
  // Parsing is complete before decoding begins, so a syntax error far down is reported ahead of a
  // wrong kind near the top.
  base::Result<SettingsValue> root = parseSettings(text, source);
  if (!root.ok()) return root.error();
  Options options;
  try {
    Decoder(source).Document(*root, options);
  } catch (const DecodeFault& fault) {
    // The partly filled options are dropped here; a caller gets a whole document or an error.
    return fault.err;
  }
  return options;
}

base::Result<Options> OptionsFromFile(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return text.error();
  base::Result<Options> options = OptionsFromYAML(*text, path);
  if (!options.ok()) return options.error();
  // Has to follow decoding, which may have filled this field from the document's configfilepath.
  options->ConfigFilePath = path;
  return options;
}

}  // namespace tamsel
