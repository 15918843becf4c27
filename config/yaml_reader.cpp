/*
 * Builds a YamlValue tree from libyaml's event stream without recursion. Run pulls one event at a
 * time: scalars and aliases go to Complete at once, while the start of a list or mapping pushes a
 * Frame that its end event pops and passes to Complete. Complete attaches the node to the frame
 * now on top, or makes it the root when none is open. A Builder serves one Run, because its
 * parser, anchors and counters are never reset.
 */
#include "config/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "config/yaml_scalar.h"

namespace config {
namespace {

// libyaml counts lines and columns from 0, YamlMark from 1.
YamlMark MarkOf(const yaml_mark_t& m) {
  return YamlMark{static_cast<uint32_t>(m.line + 1), static_cast<uint32_t>(m.column + 1)};
}

// The position of byte `offset` of `text`, for faults that libyaml reports by offset only.
YamlMark MarkAtOffset(std::string_view text, size_t offset) {
  // Clamped so that the scan below cannot run past the text.
  offset = std::min(offset, text.size());
  YamlMark mark{1, 1};
  // Bytes of the form 10xxxxxx continue a UTF-8 character and do not advance the column. For a bad
  // byte at offset 4 of the first line, four ASCII bytes precede it and the column is 5.
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++mark.line;
      mark.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++mark.column;  // columns count characters, as libyaml's own marks do
    }
  }
  return mark;
}

// An absent tag or anchor is a null pointer in libyaml and becomes an empty view. The view borrows
// the event's memory, so it must not outlive the Event.
std::string_view Text(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : reinterpret_cast<const char*>(s);
}

// Owns one libyaml event.
class Event {
 public:
  Event() = default;
  // A copy would free the same libyaml buffers twice.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&event_); }
  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }

 private:
  // Zeroed, so the destructor has nothing to free if no event was ever filled in.
  yaml_event_t event_{};
};

// Builds the tree from the parser's events with an explicit stack of open lists and mappings.
class Builder {
 public:
  // Keeps views and a reference, so the text, the source name and the limits must outlive the
  // Builder.
  Builder(std::string_view text, std::string_view source, const YamlLimits& limits)
      : text_(text), source_(source), limits_(limits) {}

  ~Builder() {
    if (parser_ready_) yaml_parser_delete(&parser_);
  }

  base::Result<YamlValue> Run() {
    if (yaml_parser_initialize(&parser_) == 0) return Fail({}, "out of memory");
    parser_ready_ = true;
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    while (true) {
      // A new Event each round releases the previous one's memory on every path, early returns
      // included. Whatever outlives the round has to be copied out of it.
      Event event;
      if (yaml_parser_parse(&parser_, event.get()) == 0) return ParserFault();
      const yaml_event_t& e = *event;
      base::Error err;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          // root_ is unset when the stream held no document, as with comments only. An explicit
          // empty document brings an empty scalar instead, which resolves to null.
          return root_ ? std::move(*root_) : YamlValue();
        case YAML_DOCUMENT_START_EVENT:
          // Without this check Complete would overwrite the first document's root with the
          // second's.
          if (document_seen_) {
            return Fail(MarkOf(e.start_mark),
                        "a config file holds one YAML document; a second one starts here");
          }
          document_seen_ = true;
          break;
        case YAML_SCALAR_EVENT:
          err = Scalar(e);
          break;
        case YAML_ALIAS_EVENT:
          err = Alias(e);
          break;
        case YAML_SEQUENCE_START_EVENT:
          err = Open(e, YamlList(), Text(e.data.sequence_start.tag), "seq",
                     Text(e.data.sequence_start.anchor));
          break;
        case YAML_MAPPING_START_EVENT:
          err = Open(e, YamlMap(), Text(e.data.mapping_start.tag), "map",
                     Text(e.data.mapping_start.anchor));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          Close();
          break;
        default:  // stream start, document end
          break;
      }
      if (!err.ok()) return err;
    }
  }

 private:
  // A list or mapping being read, with what it adds up to so far.
  struct Frame {
    YamlValue value;
    std::string anchor;
    uint64_t start;                // see Complete
    // Optional rather than a null value, because null is itself a legal key.
    std::optional<YamlValue> key;  // a mapping's key waiting for its value
    // Counts the list or mapping itself; Complete adds the children. Height works alike: a scalar
    // has 0, [1] has 1 and [[1]] has 2.
    size_t nodes = 1;
    size_t bytes = 0;
    int height = 1;
  };

  // A complete anchored node, kept for the aliases that name it.
  struct Anchored {
    YamlValue value;
    size_t nodes;
    size_t bytes;
    int height;
    uint64_t start;
  };

  base::Error Fail(YamlMark mark, std::string what) const {
    return YamlError(source_, mark, std::move(what));
  }

  base::Error ParserFault() const {
    std::string what = parser_.problem != nullptr ? parser_.problem : "could not read YAML";
    if (parser_.context != nullptr) what += base::Format(" (%s)", parser_.context);
    if (parser_.error == YAML_READER_ERROR) {
      return Fail(MarkAtOffset(text_, parser_.problem_offset), what);
    }
    return Fail(MarkOf(parser_.problem_mark), what);
  }

  base::Error Scalar(const yaml_event_t& e) {
    // Taken with its length, since an escape in a double-quoted scalar can put a zero byte in the
    // text.
    std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string_view tag = Text(e.data.scalar.tag);
    // Quoted, literal and folded styles all count as quoted, so "2" stays a string. A tag
    // overrides the style: !!int "12" gives 12.
    base::Result<YamlValue> value =
        tag.empty() ? ResolveYamlScalar(text, e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
                    : ResolveYamlScalarTagged(text, tag);
    if (!value.ok()) return Fail(MarkOf(e.start_mark), value.error().Text());
    value->set_mark(MarkOf(e.start_mark));
    // Keeps the spelling that the value loses, such as 0x10 for 16.
    if (value->AsString() == nullptr) value->set_text(std::string(text));
    Complete(std::move(*value), 1, text.size(), 0, Text(e.data.scalar.anchor), ++starts_);
    return {};
  }

  base::Error Alias(const yaml_event_t& e) {
    const YamlMark mark = MarkOf(e.start_mark);
    const std::string_view name = Text(e.data.alias.anchor);
    // The alias names the node last started with that anchor: a complete one, or one still open
    // around the alias, which the alias cannot stand for.
    auto it = anchors_.find(std::string(name));
    // Start numbers begin at 1, so 0 lets any open node of that name win. In &x [1, *x] the list
    // has start 1 and 1 > 0, so the alias is refused. In &x [&x 1, *x] the inner scalar has start
    // 2, the list's 1 is not greater, and the alias gives 1.
    const uint64_t complete_start = it == anchors_.end() ? 0 : it->second.start;
    for (const Frame& f : stack_) {
      if (f.anchor == name && f.start > complete_start) {
        return Fail(mark, "an alias refers to a node that contains it");
      }
    }
    if (it == anchors_.end()) return Fail(mark, base::Format("unknown anchor %q", name));
    const Anchored& a = it->second;
    // Charged before the copy is made, so a refused alias costs no memory. The node's own count
    // already includes the aliases expanded inside it, which makes nested expansion add up in
    // full.
    alias_nodes_ += a.nodes;
    alias_bytes_ += a.bytes;
    if (alias_nodes_ > limits_.max_alias_nodes) {
      return Fail(mark, base::Format("the aliases of the document expand to more than %d nodes",
                                     limits_.max_alias_nodes));
    }
    if (alias_bytes_ > limits_.max_alias_bytes) {
      return Fail(mark, base::Format("the aliases of the document expand to more than %d bytes",
                                     limits_.max_alias_bytes));
    }
    if (static_cast<int>(stack_.size()) + a.height > limits_.max_depth) return TooDeep(mark);
    // The alias's mark serves faults only and is not set on the copy. An alias cannot carry an
    // anchor, so no name or start number goes along.
    Complete(a.value, a.nodes, a.bytes, a.height, "", 0);
    return {};
  }

  base::Error Open(const yaml_event_t& e, YamlValue empty, std::string_view tag,
                   std::string_view core_name, std::string_view anchor) {
    const YamlMark mark = MarkOf(e.start_mark);
    // Accepts no tag, "!", or the core tag that matches the node's shape; !!str on a list is
    // refused.
    if (!tag.empty() && tag != "!" &&
        !(tag.substr(0, kYamlCoreTagPrefix.size()) == kYamlCoreTagPrefix &&
          tag.substr(kYamlCoreTagPrefix.size()) == core_name)) {
      return Fail(mark, UnsupportedYamlTag(tag).Text());
    }
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) return TooDeep(mark);
    empty.set_mark(mark);
    // The number is taken before any child starts, so a container's start is lower than those of
    // the nodes inside it.
    stack_.push_back(Frame{std::move(empty), std::string(anchor), ++starts_});
    return {};
  }

  void Close() {
    // Popped first, so that Complete finds the parent on top and not the node itself. libyaml
    // pairs each end event with a start, so the stack is not empty here.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Complete(std::move(f.value), f.nodes, f.bytes, f.height, f.anchor, f.start);
  }

  // Hands a finished node to its parent (or makes it the document), remembering it when
  // anchored; `start` numbers the node in the order nodes start.
  void Complete(YamlValue value, size_t nodes, size_t bytes, int height, std::string_view anchor,
                uint64_t start) {
    // Must precede the moves below. Reusing an anchor name replaces the node for later aliases;
    // copies already made are unaffected.
    if (!anchor.empty()) {
      anchors_[std::string(anchor)] = Anchored{value, nodes, bytes, height, start};
    }
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    parent.nodes += nodes;
    parent.bytes += bytes;
    parent.height = std::max(parent.height, height + 1);
    // A parent that is no list is a mapping, whose children arrive alternately as key and value.
    if (YamlList* list = parent.value.AsList()) {
      list->push_back(std::move(value));
    } else if (!parent.key) {
      parent.key = std::move(value);
    } else {
      parent.value.AsMap()->Append(std::move(*parent.key), std::move(value));
      // Moving from an optional leaves it engaged; without the reset the next key would be taken
      // for a value.
      parent.key.reset();
    }
  }

  base::Error TooDeep(YamlMark mark) const {
    return Fail(mark, base::Format("nesting deeper than %d levels", limits_.max_depth));
  }

  std::string_view text_;
  std::string_view source_;
  const YamlLimits& limits_;
  yaml_parser_t parser_{};
  bool parser_ready_ = false;
  bool document_seen_ = false;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::optional<YamlValue> root_;
  size_t alias_nodes_ = 0;
  size_t alias_bytes_ = 0;
  uint64_t starts_ = 0;
};

}  // namespace

base::Error YamlError(std::string_view source, YamlMark mark, std::string what) {
  // Built before `what` is moved into the detail.
  std::string text = mark.line == 0
                         ? base::Format("%s: %s", source, what)
                         : base::Format("%s:%d:%d: %s", source, mark.line, mark.column, what);
  return base::Error::WithDetail(std::move(text),
                                 std::make_shared<YamlErrorDetail>(mark, std::move(what)));
}

base::Result<YamlValue> ParseYaml(std::string_view text, std::string_view source,
                                  const YamlLimits& limits) {
  return Builder(text, source, limits).Run();
}

}  // namespace config
