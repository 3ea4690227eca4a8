/*
 * Checks that prepare_environment sets PEMBLE_LOG_ENABLED to "0" when it is unset and leaves a
 * value that is already there untouched.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/scoped_environment.h"

namespace pemble {
namespace {

using test::ScopedVariable;

TEST(StartupEnvironmentTest, DiagnosticsDefaultToOffButAPresentValueStays) {
  {
    ScopedVariable unset("PEMBLE_LOG_ENABLED", nullptr);
    prepare_environment();
    ASSERT_NE(std::getenv("PEMBLE_LOG_ENABLED"), nullptr);
    EXPECT_STREQ(std::getenv("PEMBLE_LOG_ENABLED"), "0");
  }
  // An empty string counts as present, and the padded value must come back untrimmed.
  for (const char* present : {"1", "", " 1 "}) {
    ScopedVariable set("PEMBLE_LOG_ENABLED", present);
    prepare_environment();
    EXPECT_STREQ(std::getenv("PEMBLE_LOG_ENABLED"), present);
  }
}

}  // namespace
}  // namespace pemble
