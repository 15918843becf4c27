/*
 * Turns dotted keys into lower-case paths and merges value trees along them. Merge decides what
 * happens where two values meet: InsertAt walks or builds the levels above the target and then
 * calls it, and Overlay calls it from the root. Normalize rebuilds a tree from the leaves up
 * through InsertAt.
 */
#include "config/tree.h"

#include <utility>

namespace config::detail {

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Testing the range by hand keeps the locale out and leaves the bytes of non-ASCII characters
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Empty levels are kept: "a..b" gives {"a", "", "b"} and "a." gives {"a", ""}.
Path SplitKey(std::string_view key) {
  Path path;
  if (key.empty()) return path;
  std::string lower = ToLowerAscii(key);
  size_t start = 0;
  while (true) {
    size_t dot = lower.find('.', start);
    if (dot == std::string::npos) {
      path.push_back(lower.substr(start));
      return path;
    }
    path.push_back(lower.substr(start, dot - start));
    start = dot + 1;
  }
}

Path SplitEntryKey(std::string_view key) {
  if (key.empty()) return Path{""};
  return SplitKey(key);
}

std::string JoinKey(std::span<const std::string> path) {
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) key += '.';
    key += path[i];
  }
  return key;
}

namespace {

std::string Child(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string out(prefix);
  out += '.';
  out += key;
  return out;
}

// Moves the entries of src into dst. A strict merge stops at the first conflict and keeps what it
// has placed: merging {a: 1, b: 2} into {b: 1} adds a, then fails with "b".
bool Merge(ConfigMap& dst, ConfigMap src, bool strict, const std::string& prefix,
           std::string* conflict) {
  for (ConfigMap::Entry& e : src) {
    ConfigValue* existing = dst.Find(e.key);
    if (existing == nullptr) {
      dst.Set(std::move(e.key), std::move(e.value));
      continue;
    }
    ConfigMap* em = existing->AsMap();
    ConfigMap* nm = e.value.AsMap();
    if (em != nullptr && nm != nullptr) {
      if (!Merge(*em, std::move(*nm), strict, Child(prefix, e.key), conflict)) return false;
      continue;
    }
    if (strict) {
      if (conflict != nullptr) *conflict = Child(prefix, e.key);
      return false;
    }
    *existing = std::move(e.value);
  }
  return true;
}

}  // namespace

bool InsertAt(ConfigMap& root, std::span<const std::string> path, ConfigValue value, bool strict,
              std::string* conflict) {
  if (path.empty()) {
    if (ConfigMap* m = value.AsMap()) return Merge(root, std::move(*m), strict, "", conflict);
    // Only a mapping can stand at the root.
    if (conflict != nullptr) *conflict = "";
    return false;
  }
  ConfigMap* m = &root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    ConfigValue* next = m->Find(path[i]);
    if (next == nullptr) {
      // Set returns the stored value, so next points into the tree and not at a temporary.
      next = &m->Set(path[i], ConfigMap());
    } else if (!next->is_map()) {
      if (strict) {
        if (conflict != nullptr) *conflict = JoinKey(path.subspan(0, i + 1));
        return false;
      }
      *next = ConfigMap();
    }
    m = next->AsMap();
  }
  // Wrapping the value in a one-entry mapping lets the last level follow the same merge rules as
  // the levels above.
  ConfigMap single;
  single.Set(path.back(), std::move(value));
  std::string prefix = JoinKey(path.subspan(0, path.size() - 1));
  return Merge(*m, std::move(single), strict, prefix, conflict);
}

void Overlay(ConfigMap& dst, const ConfigMap& src) {
  Merge(dst, src, /*strict=*/false, "", nullptr);
}

ConfigValue Normalize(const ConfigValue& value) {
  if (const ConfigValue::List* list = value.AsList()) {
    ConfigValue::List out;
    out.reserve(list->size());
    for (const ConfigValue& e : *list) out.push_back(Normalize(e));
    return out;
  }
  if (const ConfigMap* map = value.AsMap()) {
    ConfigMap out;
    for (const ConfigMap::Entry& e : *map) {
      // Children are normalised first because InsertAt expects that. {"A.B": 1, "a": {"c": 2}}
      // becomes {a: {b: 1, c: 2}}. The result can be ignored, as a non-strict insert at a
      // non-empty path cannot fail.
      InsertAt(out, SplitEntryKey(e.key), Normalize(e.value), /*strict=*/false, nullptr);
    }
    return out;
  }
  return value;
}

}  // namespace config::detail
