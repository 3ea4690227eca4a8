/*
 * Starts no program: run_process() throws an error naming argv[0], or nothing when argv is empty,
 * and run_process_with_input() ends there too, leaving its path unused.
 */
#include "platform/process.h"

namespace pemble {

ProcessRun run_process(const std::vector<std::string>& argv, double) {
  throw std::runtime_error("cannot run " + (argv.empty() ? std::string() : argv[0]) +
                           " on this platform");
}

ProcessRun run_process_with_input(const std::vector<std::string>& argv,
                                  const std::filesystem::path&, double timeout_seconds) {
  return run_process(argv, timeout_seconds);
}

}  // namespace pemble
