#include "tamsel/options.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "tamsel/settings_yaml.h"

namespace tamsel {

std::vector<FileCopyOption> Options::FilesToCopy() const {
  std::vector<FileCopyOption> copies;
  for (const FileOption& f : Files) {
    if (f.Copy && !f.Copy->Source.empty()) copies.push_back(*f.Copy);
  }
  return copies;
}

namespace {

// Decodes the document's nodes into the fields of Options. Faults are raised as ConvertFault
// and become the reader's error.
class Decoder {
 public:
  explicit Decoder(std::string_view source) : source_(source) {}

  void Document(const YAML::Node& root, Options& out) {
    if (root.IsNull()) return;
    if (!root.IsMap()) Fail(root, "", "a mapping at the top level");
    for (const auto& kv : root) {
      if (!kv.first.IsScalar()) continue;  // cannot name a field
      const std::string& key = kv.first.Scalar();
      const YAML::Node& v = kv.second;
      if (key == "veskd") {
        out.Veskd = Mapping(v, key);
      } else if (key == "clients") {
        out.Clients = MappingList(v, key);
      } else if (key == "http") {
        out.HTTP = MappingList(v, key);
      } else if (key == "graphs") {
        out.Graphs = MappingTable(v, key);
      } else if (key == "pipelines") {
        out.Pipelines = MappingTable(v, key);
      } else if (key == "dsn") {
        out.Dsn = String(v, key);
      } else if (key == "vars") {
        out.Vars = Strings(v, key);
      } else if (key == "nodblock") {
        out.NoDBLock = Bool(v, key);
      } else if (key == "targetdir") {
        out.TargetDir = String(v, key);
      } else if (key == "configfilepath") {
        out.ConfigFilePath = String(v, key);
      } else if (key == "files") {
        out.Files = Files(v, key);
      } else if (key == "binarypaths") {
        out.BinaryPaths = Strings(v, key);
      }
    }
  }

 private:
  [[noreturn]] void Fail(const YAML::Node& at, std::string_view field, std::string_view expected) {
    std::string what = base::Format("expected %s, found %s", expected, Describe(at));
    if (!field.empty()) what = base::Format("%s: %s", field, what);
    throw detail::ConvertFault{detail::positioned(source_, at.Mark(), what)};
  }

  // What a node holds, for fault texts.
  std::string Describe(const YAML::Node& node) {
    switch (node.Type()) {
      case YAML::NodeType::Sequence:
        return "a list";
      case YAML::NodeType::Map:
        return "a mapping";
      case YAML::NodeType::Scalar: {
        SettingsValue v = Settings(node);
        if (v.Is<bool>()) return "a boolean";
        if (v.Is<int64_t>()) return "an integer";
        if (v.Is<double>()) return "a number";
        if (v.IsNull()) return "null";
        return "a string";
      }
      default:
        return "null";
    }
  }

  SettingsValue Settings(const YAML::Node& node) {
    base::Result<SettingsValue> v = detail::settingsFromNode(node, source_);
    if (!v.ok()) throw detail::ConvertFault{v.error().Text()};
    return std::move(v).value();
  }

  // Any scalar's text as written; null gives "".
  std::string String(const YAML::Node& node, std::string_view field) {
    if (node.IsNull()) return "";
    if (!node.IsScalar()) Fail(node, field, "a string");
    return node.Scalar();
  }

  bool Bool(const YAML::Node& node, std::string_view field) {
    if (node.IsNull()) return false;
    if (node.IsScalar()) {
      SettingsValue v = Settings(node);
      if (const bool* b = v.Get<bool>()) return *b;
    }
    Fail(node, field, "a boolean");
  }

  RawSettings Mapping(const YAML::Node& node, std::string_view field) {
    if (node.IsNull()) return RawSettings();
    if (!node.IsMap()) Fail(node, field, "a mapping");
    return std::move(*Settings(node).Get<RawSettings>());
  }

  std::vector<RawSettings> MappingList(const YAML::Node& node, std::string_view field) {
    std::vector<RawSettings> list;
    if (node.IsNull()) return list;
    if (!node.IsSequence()) Fail(node, field, "a list of mappings");
    for (size_t i = 0; i < node.size(); ++i) {
      list.push_back(Mapping(node[i], base::Format("%s[%d]", field, i)));
    }
    return list;
  }

  std::map<std::string, RawSettings> MappingTable(const YAML::Node& node, std::string_view field) {
    std::map<std::string, RawSettings> table;
    if (node.IsNull()) return table;
    if (!node.IsMap()) Fail(node, field, "a mapping");
    for (const auto& kv : node) {
      std::string key = String(kv.first, base::Format("%s key", field));
      table[key] = Mapping(kv.second, base::Format("%s.%s", field, key));
    }
    return table;
  }

  StringMap Strings(const YAML::Node& node, std::string_view field) {
    StringMap table;
    if (node.IsNull()) return table;
    if (!node.IsMap()) Fail(node, field, "a mapping");
    for (const auto& kv : node) {
      std::string key = String(kv.first, base::Format("%s key", field));
      table[key] = String(kv.second, base::Format("%s.%s", field, key));
    }
    return table;
  }

  std::vector<FileOption> Files(const YAML::Node& node, std::string_view field) {
    std::vector<FileOption> files;
    if (node.IsNull()) return files;
    if (!node.IsSequence()) Fail(node, field, "a list of mappings");
    for (size_t i = 0; i < node.size(); ++i) {
      const YAML::Node entry = node[i];
      std::string name = base::Format("%s[%d]", field, i);
      FileOption file;
      if (!entry.IsNull()) {
        if (!entry.IsMap()) Fail(entry, name, "a mapping");
        for (const auto& kv : entry) {
          if (kv.first.IsScalar() && kv.first.Scalar() == "copy") {
            file.Copy = Copy(kv.second, name + ".copy");
          }
        }
      }
      files.push_back(std::move(file));
    }
    return files;
  }

  std::optional<FileCopyOption> Copy(const YAML::Node& node, const std::string& field) {
    if (node.IsNull()) return std::nullopt;
    if (!node.IsMap()) Fail(node, field, "a mapping");
    FileCopyOption copy;
    for (const auto& kv : node) {
      if (!kv.first.IsScalar()) continue;
      if (kv.first.Scalar() == "source") copy.Source = String(kv.second, field + ".source");
      if (kv.first.Scalar() == "target") copy.Target = String(kv.second, field + ".target");
    }
    return copy;
  }

  std::string_view source_;
};

// The whole file, or the system's error.
base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::New(base::Format("open %s: %s", path, std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return base::Error::New(base::Format("read %s: %s", path, std::strerror(saved)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

base::Result<Options> OptionsFromYAML(std::string_view text, std::string_view source) {
  base::Result<YAML::Node> root = detail::loadDocument(text, source);
  if (!root.ok()) return root.error();
  Options options;
  try {
    Decoder(source).Document(*root, options);
  } catch (const detail::ConvertFault& fault) {
    return base::Error::New(fault.text);
  }
  return options;
}

base::Result<Options> OptionsFromFile(const std::string& path) {
  base::Result<std::string> text = readFile(path);
  if (!text.ok()) return text.error();
  base::Result<Options> options = OptionsFromYAML(*text, path);
  if (!options.ok()) return options.error();
  options->ConfigFilePath = path;
  return options;
}

}  // namespace tamsel
