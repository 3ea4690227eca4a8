#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemble {

// A finished program run.
struct ProcessRun {
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// A program run that took longer than its time-out and was stopped.
class ProcessTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs a program (argv[0] is its path) with the arguments and no input, capturing both outputs
// as text; throws ProcessTimeoutError when it runs longer than the time-out, and std::runtime_error
// when it cannot be started or the platform has no process runner (Windows).
ProcessRun run_process(const std::vector<std::string>& argv, double timeout_seconds);

// run_process with the file's bytes as the program's input.
ProcessRun run_process_with_input(const std::vector<std::string>& argv,
                                  const std::filesystem::path& input, double timeout_seconds);

}  // namespace pemble
