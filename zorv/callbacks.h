// Callbacks around writes: six ordered lists of named functions that run before and after each
// insert, update and delete.
//
// A definition may name an anchor: a callback it must follow (`after`) or precede (`before`).
// CallbackList::Add places it by its anchors (AddCallbackSorted); one without anchors goes to
// the end. A definition that finds no place, or whose place contradicts the anchors already in
// the list, is a programming error (ProgrammingError):
//   "zorv.AddCallbackSorted: No spot candidate for callbacks"
//   "zorv.AddCallbackSorted: No consistent spot for callback <name>"
// Names need not be unique; Get and Remove act on the first definition of a name.
//
// DefaultCallbacks() is the process-wide template: each of its lists holds one definition,
// "zorv:interface", that calls the record's own hook (BeforeInsertHook and the others) when the
// record offers it. Every new DB copies the template as it stands; later changes to it reach no
// existing handle.
//
// Thread-safety: lists are changed only while a handle (or the template) is set up, before it
// is shared; Call may then run from any number of threads.

#ifndef VESK_ZORV_CALLBACKS_H_
#define VESK_ZORV_CALLBACKS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/mapper.h"

namespace zorv {

class DB;

using CallbackFunc = std::function<void(DB& db, MappedStruct& record)>;

struct CallbackDef {
  std::string name;
  CallbackFunc callback;
  std::string before;  // name of a callback this one must precede; empty when none
  std::string after;   // name of a callback this one must follow; empty when none

  // Copies with the anchor set; this definition is left as it is.
  CallbackDef Before(std::string name_to_precede) const;
  CallbackDef After(std::string name_to_follow) const;
};

// `list` with `def` placed by its anchors: an empty list takes it whatever it names; otherwise
// the first element whose name equals def.after (the spot is after it) or def.before (the spot
// is before it) decides, `after` tested first at each element. Throws ProgrammingError when no
// element matches or when the spot contradicts an anchor.
std::vector<CallbackDef> AddCallbackSorted(const std::vector<CallbackDef>& list, CallbackDef def);

class CallbackList {
 public:
  // Places `def`. Without anchors, in a non-empty list, `def.after` becomes the last
  // definition's name and `def` goes to the end, also when that name occurs earlier too.
  void Add(CallbackDef def);
  // The first definition of that name, or null. Read-only: the list changes only through Add
  // and Remove.
  const CallbackDef* Get(std::string_view name) const;
  // Deletes the first definition of that name; without one nothing changes.
  void Remove(std::string_view name);
  // Calls every function, in order.
  void Call(DB& db, MappedStruct& record) const;

  const std::vector<CallbackDef>& defs() const { return defs_; }

 private:
  void Rebuild();
  std::vector<CallbackDef> defs_;
  std::vector<CallbackFunc> callbacks_;  // the functions of defs_, in order
};

struct Callbacks {
  CallbackList BeforeInsert;
  CallbackList AfterInsert;
  CallbackList BeforeUpdate;
  CallbackList AfterUpdate;
  CallbackList BeforeDelete;
  CallbackList AfterDelete;
};

// The process-wide template copied by every new DB (see the file comment).
Callbacks& DefaultCallbacks();

}  // namespace zorv

#endif  // VESK_ZORV_CALLBACKS_H_
