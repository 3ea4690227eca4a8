#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace pemble {
namespace {

TEST(RunProcess, CapturesBothOutputsAndTheStatusAndStopsARunThatTakesTooLong) {
  const ProcessRun run = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 5.0);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.standard_output, "out\n");
  EXPECT_EQ(run.standard_error, "err\n");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(run_process({"/bin/sh", "-c", "sleep 30"}, 0.3), ProcessTimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_THROW(run_process({"/nonexistent/osascript"}, 1.0), std::runtime_error);
}

}  // namespace
}  // namespace pemble
