/*
 * Pins the contract of Error and Result: identity by record rather than text, lookups that pass
 * through wrapped causes, and access to a Result that throws on the wrong state. Conversions to
 * bool are checked at compile time, the rest at run time.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace base {
namespace {

TEST(ErrorTest, IdentityNotText) {
  Error a = Error::New("Timeout");
  Error b = Error::New("Timeout");
  EXPECT_TRUE(a.Is(a));
  EXPECT_FALSE(a.Is(b));
  EXPECT_EQ(a.Text(), b.Text());
  // A copy shares the record, so it keeps the identity that a second New() with equal text lacks.
  Error copy = a;
  EXPECT_TRUE(copy.Is(a));
}

TEST(ErrorTest, EmptyErrorIsOnlyItself) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.Is(Error()));
  EXPECT_FALSE(Error::New("x").Is(Error()));
  EXPECT_FALSE(none.Is(Error::New("x")));
  EXPECT_EQ(none.Text(), "");
}

TEST(ErrorTest, WrapKeepsCauseAndCode) {
  Error sentinel = Error::WithCode("nats: timeout", 26);
  Error wrapped = Error::Wrap("Could not register: nats: timeout", sentinel);
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_EQ(wrapped.Code(), 26);
  EXPECT_EQ(wrapped.Cause(), sentinel);
}

struct Typed : ErrorDetail {
  int value = 7;
};

TEST(ErrorTest, DetailFoundThroughCauses) {
  Error e = Error::WithDetail("typed", std::make_shared<Typed>());
  // The outer record has no detail of its own, so Detail() has to step to the cause to find the 7.
  Error outer = Error::Wrap("outer", e);
  ASSERT_NE(outer.Detail<Typed>(), nullptr);
  EXPECT_EQ(outer.Detail<Typed>()->value, 7);
  EXPECT_EQ(Error::New("plain").Detail<Typed>(), nullptr);
}

// An Error reads true for a failure; a Result has no bool conversion at all, so the two cannot
// be read with opposite meanings.
static_assert(std::is_constructible_v<bool, Error>);
// Constructible covers explicit conversions, such as a test in an if; convertible covers implicit
// ones.
static_assert(!std::is_constructible_v<bool, Result<int>>);
static_assert(!std::is_convertible_v<Result<int>, bool>);

TEST(ResultTest, ValueOrError) {
  Result<int> ok = 5;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(ok.error());
  Result<int> bad = Error::New("nope");
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "nope");
  EXPECT_EQ(bad.value_or(3), 3);
  EXPECT_THROW((void)bad.value(), std::logic_error);
  // A Result built from an empty error would be neither value nor failure, so the constructor
  // throws.
  EXPECT_THROW((void)Result<int>{Error{}}, std::logic_error);
}

}  // namespace
}  // namespace base
