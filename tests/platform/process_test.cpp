/*
 * Runs small commands as child processes and checks the captured output, the exit status, the time
 * limit and the input file. A non-zero exit status is returned as a result, while a timeout or a
 * program that cannot be started is thrown.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  // Well under the 30 s of the sleep, so passing means that the child was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_THROW(run_process({"/nonexistent/osascript"}, 1.0), std::runtime_error);
}

TEST(RunProcess, HandsTheFileToTheProgramAsItsInput) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / "pemble-process-test-input.txt";
  {
    // The enclosing block closes the stream, which flushes the text before the child reads the
    // file.
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out << "héllo\nline two";
  }
  const ProcessRun run = run_process_with_input({"/bin/cat"}, input, 5.0);
  std::filesystem::remove(input);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "héllo\nline two");
  // cat ends at once only if its input is at end of file; an inherited terminal would hold it
  // until the timeout.
  EXPECT_EQ(run_process({"/bin/cat"}, 5.0).standard_output, "") << "without a file: no input";
}

}  // namespace
}  // namespace pemble
