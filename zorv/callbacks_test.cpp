#include "zorv/callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorv/db.h"
#include "zorv/errors.h"

namespace zorv {
namespace {

CallbackDef Def(std::string name, std::vector<std::string>* calls = nullptr) {
  return CallbackDef{name,
                     [calls, name](DB&, MappedStruct&) {
                       if (calls) calls->push_back(name);
                     },
                     "", ""};
}

CallbackList ListOf(const std::vector<std::string>& names) {
  CallbackList l;
  for (const std::string& n : names) l.Add(Def(n));
  return l;
}

std::vector<std::string> Names(const CallbackList& l) {
  std::vector<std::string> out;
  for (const CallbackDef& d : l.defs()) out.push_back(d.name);
  return out;
}

TEST(CallbackListTest, PlacesByAnchors) {
  struct Case {
    const char* what;
    std::vector<std::string> list;
    CallbackDef def;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"after a", {"a", "c"}, Def("b").After("a"), {"a", "b", "c"}},
      {"before a", {"a"}, Def("b").Before("a"), {"b", "a"}},
      {"no anchor appends", {"a", "b"}, Def("c"), {"a", "b", "c"}},
      {"empty list takes any anchor", {}, Def("x").Before("missing"), {"x"}},
      {"between two anchors", {"a", "b"}, Def("x").After("a").Before("b"), {"a", "x", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackList l = ListOf(c.list);
    l.Add(c.def);
    EXPECT_EQ(Names(l), c.want);
  }
}

TEST(CallbackListTest, AppendingAfterARepeatedNameGoesToTheEnd) {
  // Searching for the last name would stop at the first "x" and then find the end
  // inconsistent with the second one.
  CallbackList l;
  l.Add(Def("y"));
  l.Add(Def("x").Before("y"));
  l.Add(Def("x"));
  ASSERT_EQ(Names(l), (std::vector<std::string>{"x", "y", "x"}));
  l.Add(Def("z"));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"x", "y", "x", "z"}));
  EXPECT_EQ(l.defs().back().after, "x");
}

TEST(CallbackListTest, RefusesPlacesThatDoNotExistOrContradictAnchors) {
  CallbackList l = ListOf({"a"});
  try {
    l.Add(Def("x").Before("missing"));
    FAIL() << "no throw";
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "zorv.AddCallbackSorted: No spot candidate for callbacks");
  }

  CallbackList m;
  m.Add(Def("a").After("b"));
  try {
    m.Add(Def("b").After("a"));
    FAIL() << "no throw";
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "zorv.AddCallbackSorted: No consistent spot for callback b");
  }
  EXPECT_EQ(Names(m), std::vector<std::string>{"a"});
}

TEST(CallbackListTest, CallRunsTheCurrentFunctionsInOrder) {
  std::vector<std::string> calls;
  CallbackList l;
  l.Add(Def("a", &calls));
  l.Add(Def("b", &calls));
  l.Add(Def("c", &calls).Before("a"));
  l.Remove("missing");
  l.Remove("b");
  struct R : MappedStruct {
    std::type_index StructType() const override { return typeid(R); }
  } rec;
  // A handle that never connects: nothing here runs a statement.
  std::unique_ptr<DB> db = DB::New(NewMetadata(), sqlbuilder::Engine::Open("postgres", "").value());
  l.Call(*db, rec);
  EXPECT_EQ(calls, (std::vector<std::string>{"c", "a"}));
  ASSERT_NE(l.Get("a"), nullptr);
  EXPECT_EQ(l.Get("b"), nullptr);
  EXPECT_EQ(l.Get("c")->before, "a");
}

TEST(DefaultCallbacksTest, ANewHandleCopiesTheTemplateAsItStands) {
  auto open = [] {
    return DB::New(NewMetadata(), sqlbuilder::Engine::Open("postgres", "").value());
  };
  std::unique_ptr<DB> db = open();
  for (const CallbackList* l : {&db->callbacks().BeforeInsert, &db->callbacks().AfterInsert,
                                &db->callbacks().BeforeUpdate, &db->callbacks().AfterUpdate,
                                &db->callbacks().BeforeDelete, &db->callbacks().AfterDelete}) {
    EXPECT_EQ(Names(*l), std::vector<std::string>{"zorv:interface"});
  }
  DefaultCallbacks().AfterDelete.Add(Def("later"));
  std::unique_ptr<DB> second = open();
  EXPECT_EQ(Names(db->callbacks().AfterDelete), std::vector<std::string>{"zorv:interface"});
  EXPECT_EQ(Names(second->callbacks().AfterDelete),
            (std::vector<std::string>{"zorv:interface", "later"}));
  DefaultCallbacks().AfterDelete.Remove("later");
}

TEST(CallbackDefTest, AnchorsAreSetOnCopies) {
  const CallbackDef d = Def("x");
  const CallbackDef b = d.Before("y");
  const CallbackDef a = d.After("z");
  EXPECT_EQ(d.before, "");
  EXPECT_EQ(d.after, "");
  EXPECT_EQ(b.before, "y");
  EXPECT_EQ(a.after, "z");
}

TEST(StringListContainsTest, ExactMatchOnly) {
  EXPECT_TRUE(StringListContains({"Name", "Role"}, "Role"));
  EXPECT_FALSE(StringListContains({"Name"}, "name"));
  EXPECT_FALSE(StringListContains({}, ""));
}

TEST(ErrorsTest, TextsAndIdentity) {
  EXPECT_EQ(ErrRecordNotFound().Text(), "zorv.RecordNotFound");
  EXPECT_EQ(ErrMultipleRecords().Text(), "zorv.MultipleRecords");
  EXPECT_EQ(ErrInvalidColumns().Text(), "zorv.InvalidColumns");
  EXPECT_FALSE(base::Error::New("zorv.RecordNotFound").Is(ErrRecordNotFound()));
}

}  // namespace
}  // namespace zorv
