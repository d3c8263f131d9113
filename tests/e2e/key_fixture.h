// The base of the e2e fixtures that run hivetrim.exe on the Notifications key.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "e2e_harness.h"

namespace e2e {

// Each test starts on the key made afresh with `seededValues` values and has
// a sandbox of its own; the key is deleted after it, so that no test sees
// another's values.
class NotificationsKeyTest : public testing::Test {
 protected:
  explicit NotificationsKeyTest(std::size_t seededValues = 0) : seededValues_(seededValues) {}

  void SetUp() override { reseed(); }
  void TearDown() override { notifications::remove(); }

  // The key as each test starts with it.
  void reseed() const {
    notifications::reset();
    notifications::seed(seededValues_);
  }

  Sandbox sandbox;

 private:
  std::size_t seededValues_;
};

}  // namespace e2e
