#include "vesk/actor_service.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The registry only passes the actor through, so a stand-in address serves as the actor here
// (the client-side Actor is defined with the client).
alignas(std::max_align_t) unsigned char actor_storage[64];
Actor& TestActor() { return *reinterpret_cast<Actor*>(actor_storage); }

class PlainService : public ActorService {};

class StartingService : public ActorService, public StartupShutdown {
 public:
  explicit StartingService(Actor& a) : actor(&a) {}
  base::Error Shutdown() override { return {}; }
  base::Error Startup() override { return {}; }
  Actor* actor;
};

TEST(ActorServiceRegistryTest, RegisterMakeUnregister) {
  int calls = 0;
  RegisterActorService("test.starting", [&calls](Actor& a) {
    ++calls;
    return std::make_shared<StartingService>(a);
  });
  std::shared_ptr<ActorService> svc = MakeActorService("test.starting", TestActor());
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(calls, 1);
  // Capabilities are found on the service at run time.
  auto* caps = dynamic_cast<StartupShutdown*>(svc.get());
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(static_cast<StartingService*>(caps)->actor, &TestActor());
  EXPECT_EQ(dynamic_cast<ActorProcessService*>(svc.get()), nullptr);

  UnregisterActorService("test.starting");
  EXPECT_EQ(MakeActorService("test.starting", TestActor()), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(ActorServiceRegistryTest, DuplicateNameThrowsWithExactText) {
  RegisterActorService("test.dup", [](Actor&) { return std::make_shared<PlainService>(); });
  int second_calls = 0;
  try {
    RegisterActorService("test.dup", [&](Actor&) {
      ++second_calls;
      return std::make_shared<PlainService>();
    });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ActorService 'test.dup' already registered");
  }
  // The first constructor stays in place.
  EXPECT_NE(MakeActorService("test.dup", TestActor()), nullptr);
  EXPECT_EQ(second_calls, 0);
  UnregisterActorService("test.dup");
}

TEST(ActorServiceRegistryTest, UnregisterOfAnAbsentNameIsSilent) {
  EXPECT_NO_THROW(UnregisterActorService("test.never-registered"));
  EXPECT_EQ(MakeActorService("test.never-registered", TestActor()), nullptr);
}

TEST(ActorServiceRegistryTest, ConstructorRunsWithoutTheRegistryLock) {
  // A constructor that uses the registry itself would deadlock if the lock were held.
  RegisterActorService("test.reentrant", [](Actor&) {
    RegisterActorService("test.made-inside",
                         [](Actor&) { return std::make_shared<PlainService>(); });
    UnregisterActorService("test.reentrant");
    return std::make_shared<PlainService>();
  });
  EXPECT_NE(MakeActorService("test.reentrant", TestActor()), nullptr);
  EXPECT_EQ(MakeActorService("test.reentrant", TestActor()), nullptr);
  EXPECT_NE(MakeActorService("test.made-inside", TestActor()), nullptr);
  UnregisterActorService("test.made-inside");
}

}  // namespace
}  // namespace vesk
