#include "platform/process.h"

namespace pemble {

ProcessRun run_process(const std::vector<std::string>& argv, double) {
  throw std::runtime_error("cannot run " + (argv.empty() ? std::string() : argv[0]) +
                           " on this platform");
}

}  // namespace pemble
