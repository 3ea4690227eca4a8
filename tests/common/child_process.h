#pragma once

// Programs the tests start: the stand-ins (the fake LINE client, the fake model server, the scripted
// user), the program itself, Wine and the programs under it. The environment is added to this
// process's, the output goes where the test wants it, and every wait is bounded.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace pemble::test {

enum class ChildEnvironment { added, only_given };

struct ChildOptions {
  // Added to this process's environment (with `ChildEnvironment::only_given`, this alone).
  std::map<std::string, std::string> environment{};
  ChildEnvironment use = ChildEnvironment::added;
  // Standard output and error into these files (created or emptied); empty: this process's.
  std::filesystem::path out{};
  std::filesystem::path err{};
  // Standard input from a pipe the test writes with write_input; otherwise this process's.
  bool piped_input = false;
};

// A program started at construction (the first word of the command is looked up on PATH when it holds
// no slash). Killed, and waited for, when it still runs as the object goes.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChildProcess(const std::vector<std::string>& command, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Started and its end not yet seen by a wait.
  bool running() const { return started() && !status_; }

  // The exit status (128 + the signal for a killed one); nullopt while it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits at most `grace` for the end, then kills it: its status.
  int wait_or_kill(std::chrono::milliseconds grace);
  // Sends a signal while it runs.
  void signal(int number);

  // With piped input: writes the whole text, true when it all went; close_input ends the input.
  bool write_input(std::string_view text);
  void close_input();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// Runs the command to its end, at most `timeout`, its output in dir/setup-out.txt and
// dir/setup-err.txt: its status, -1 when it did not start, -2 when it was still running.
int run(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra,
        const std::filesystem::path& dir, std::chrono::seconds timeout);

}  // namespace pemble::test
