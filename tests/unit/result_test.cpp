// base::Result: a value or an error, and a hard stop for reading the side it
// does not hold, in every build (the host's is built with NDEBUG).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "base/result.h"

namespace {

using IntResult = base::Result<int, std::string>;
using VoidResult = base::Result<void, std::string>;
using TextResult = base::Result<std::string, int>;
using OwnedResult = base::Result<std::unique_ptr<int>, std::string>;

TEST(Result, HoldsAValueOrAnError) {
  IntResult value(7);
  ASSERT_TRUE(value.ok());
  value.value() = 8;
  EXPECT_EQ(value.value(), 8);

  const IntResult error(std::string("refused"));
  EXPECT_FALSE(error);
  EXPECT_EQ(error.error(), "refused");

  EXPECT_TRUE(VoidResult().ok());
  EXPECT_EQ(VoidResult(std::string("refused")).error(), "refused");
}

struct Named {
  std::string name;
};

TEST(Result, ReachesTheValueThroughStarAndArrow) {
  base::Result<Named, int> named(Named{"first"});
  EXPECT_EQ(named->name, "first");
  EXPECT_EQ((*named).name, "first");
  named->name = "second";
  const auto& constNamed = named;
  EXPECT_EQ(constNamed->name, "second");
  EXPECT_EQ((*constNamed).name, "second");
  EXPECT_EQ(named.value().name, "second");
}

TEST(Result, GivesTheValueOrAFallback) {
  EXPECT_EQ(IntResult(7).value_or(0), 7);
  EXPECT_EQ(IntResult(std::string("refused")).value_or(-1), -1);
  const TextResult text(std::string("kept"));
  EXPECT_EQ(text.value_or("fallback"), "kept");
  EXPECT_EQ(TextResult(5).value_or("fallback"), "fallback");
}

TEST(Result, MovesTheValueOutOfAnRvalue) {
  OwnedResult owned(std::make_unique<int>(3));
  const std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);
  // NOLINTNEXTLINE(bugprone-use-after-move): the result still holds its (moved-from) value
  EXPECT_TRUE(owned.ok());

  OwnedResult starred(std::make_unique<int>(4));
  const std::unique_ptr<int> viaStar = *std::move(starred);
  EXPECT_EQ(*viaStar, 4);

  OwnedResult fallback(std::string("refused"));
  EXPECT_EQ(std::move(fallback).value_or(nullptr), nullptr);
  OwnedResult present(std::make_unique<int>(5));
  EXPECT_EQ(*std::move(present).value_or(nullptr), 5);

  // A value a const rvalue cannot give up is copied.
  const TextResult constText(std::string("copied"));
  const std::string copy = std::move(constText).value();  // NOLINT(performance-move-const-arg)
  EXPECT_EQ(copy, "copied");
  EXPECT_EQ(constText.value(), "copied");  // NOLINT(bugprone-use-after-move): a const value is never moved from
}

TEST(ResultDeathTest, ReadingTheSideItDoesNotHoldStopsTheProcess) {
  IntResult error(std::string("refused"));
  const IntResult& constError = error;
  EXPECT_DEATH((void)error.value(), "^base::Result: value\\(\\) of an error\n$");
  EXPECT_DEATH((void)constError.value(), "^base::Result: value\\(\\) of an error\n$");
  EXPECT_DEATH((void)*error, "^base::Result: operator\\* of an error\n$");
  EXPECT_DEATH((void)*constError, "^base::Result: operator\\* of an error\n$");
  TextResult textError(5);
  const auto& constTextError = textError;
  EXPECT_DEATH((void)textError->size(), "^base::Result: operator-> of an error\n$");
  EXPECT_DEATH((void)constTextError->size(), "^base::Result: operator-> of an error\n$");
  EXPECT_DEATH((void)IntResult(std::string("refused")).value(), "^base::Result: value\\(\\) of an error\n$");
  EXPECT_DEATH((void)IntResult(7).error(), "^base::Result: error\\(\\) of a success\n$");
  EXPECT_DEATH((void)VoidResult().error(), "^base::Result: error\\(\\) of a success\n$");
}

}  // namespace
