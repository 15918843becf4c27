#include "zorv/callbacks.h"

#include "base/format.h"
#include "zorv/errors.h"

namespace zorv {

namespace {

// Throws unless `spot` agrees with every anchor: elements below it must not have to follow
// `def`, nor be what `def` must precede; elements at or above it must not have to precede
// `def`, nor be what `def` must follow.
void CheckSpot(const std::vector<CallbackDef>& list, const CallbackDef& def, size_t spot) {
  for (size_t i = 0; i < list.size(); ++i) {
    const CallbackDef& e = list[i];
    const bool bad = i < spot ? (e.after == def.name || e.name == def.before)
                              : (e.before == def.name || e.name == def.after);
    if (bad) {
      throw ProgrammingError(
          base::Format("zorv.AddCallbackSorted: No consistent spot for callback %s", def.name));
    }
  }
}

std::vector<CallbackDef> InsertAt(const std::vector<CallbackDef>& list, CallbackDef def,
                                  size_t spot) {
  std::vector<CallbackDef> out;
  out.reserve(list.size() + 1);
  out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(spot));
  out.push_back(std::move(def));
  out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(spot), list.end());
  return out;
}

template <class Hook, void (Hook::*Method)(DB&)>
CallbackDef InterfaceCallback() {
  return CallbackDef{"zorv:interface",
                     [](DB& db, MappedStruct& record) {
                       if (auto* hook = dynamic_cast<Hook*>(&record)) (hook->*Method)(db);
                     },
                     "", ""};
}

}  // namespace

CallbackDef CallbackDef::Before(std::string name_to_precede) const {
  CallbackDef copy = *this;
  copy.before = std::move(name_to_precede);
  return copy;
}

CallbackDef CallbackDef::After(std::string name_to_follow) const {
  CallbackDef copy = *this;
  copy.after = std::move(name_to_follow);
  return copy;
}

std::vector<CallbackDef> AddCallbackSorted(const std::vector<CallbackDef>& list, CallbackDef def) {
  if (list.empty()) return {std::move(def)};
  size_t spot = list.size() + 1;  // none yet
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == def.after) {
      spot = i + 1;
      break;
    }
    if (list[i].name == def.before) {
      spot = i;
      break;
    }
  }
  if (spot > list.size()) {
    throw ProgrammingError("zorv.AddCallbackSorted: No spot candidate for callbacks");
  }
  CheckSpot(list, def, spot);
  return InsertAt(list, std::move(def), spot);
}

void CallbackList::Add(CallbackDef def) {
  if (def.before.empty() && def.after.empty() && !defs_.empty()) {
    // Straight to the end. Searching for the last name instead would stop at an earlier
    // definition of the same name and then find the end inconsistent with it.
    def.after = defs_.back().name;
    CheckSpot(defs_, def, defs_.size());
    defs_ = InsertAt(defs_, std::move(def), defs_.size());
  } else {
    defs_ = AddCallbackSorted(defs_, std::move(def));
  }
  Rebuild();
}

const CallbackDef* CallbackList::Get(std::string_view name) const {
  for (const CallbackDef& d : defs_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

void CallbackList::Remove(std::string_view name) {
  for (auto it = defs_.begin(); it != defs_.end(); ++it) {
    if (it->name == name) {
      defs_.erase(it);
      Rebuild();
      return;
    }
  }
}

void CallbackList::Call(DB& db, MappedStruct& record) const {
  for (const CallbackFunc& f : callbacks_) f(db, record);
}

void CallbackList::Rebuild() {
  callbacks_.clear();
  callbacks_.reserve(defs_.size());
  for (const CallbackDef& d : defs_) callbacks_.push_back(d.callback);
}

Callbacks& DefaultCallbacks() {
  static Callbacks defaults = [] {
    Callbacks c;
    c.BeforeInsert.Add(InterfaceCallback<BeforeInsertHook, &BeforeInsertHook::BeforeInsert>());
    c.AfterInsert.Add(InterfaceCallback<AfterInsertHook, &AfterInsertHook::AfterInsert>());
    c.BeforeUpdate.Add(InterfaceCallback<BeforeUpdateHook, &BeforeUpdateHook::BeforeUpdate>());
    c.AfterUpdate.Add(InterfaceCallback<AfterUpdateHook, &AfterUpdateHook::AfterUpdate>());
    c.BeforeDelete.Add(InterfaceCallback<BeforeDeleteHook, &BeforeDeleteHook::BeforeDelete>());
    c.AfterDelete.Add(InterfaceCallback<AfterDeleteHook, &AfterDeleteHook::AfterDelete>());
    return c;
  }();
  return defaults;
}

bool StringListContains(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& s : list) {
    if (s == text) return true;
  }
  return false;
}

sqlbuilder::Clause KeyValue::Operand() const {
  if (is_clause()) return std::get<1>(rep_);
  return sqlbuilder::Param(std::get<0>(rep_));
}

}  // namespace zorv
