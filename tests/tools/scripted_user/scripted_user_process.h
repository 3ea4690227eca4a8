#pragma once

// Starts the scripted user (scripted_user.cpp) for a test: another X client moving the pointer or
// pressing a key on the rig's display for a while.

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace pemble::test {

class ScriptedUser {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts at once; `arguments` as scripted_user takes them ("--seconds", "2", "--keys").
  explicit ScriptedUser(const std::vector<std::string>& arguments)
      : started_(Clock::now()), process_(command(arguments)) {}

  bool running() const { return process_.running(); }
  // Ends the user at once (its input stops).
  void stop() {
    if (!process_.running()) return;
    process_.signal(SIGTERM);
    process_.wait_or_kill(std::chrono::seconds(10));
    ended_ = Clock::now();
  }
  // Waits until the user is done; true when it ran to its end.
  bool wait() {
    if (!process_.running()) return false;
    const int status = process_.wait_or_kill(std::chrono::minutes(5));
    ended_ = Clock::now();
    return status == 0;
  }
  Clock::time_point started() const { return started_; }
  Clock::time_point ended() const { return ended_; }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {PEMBLE_SCRIPTED_USER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  Clock::time_point started_;
  Clock::time_point ended_;
  ChildProcess process_;
};

}  // namespace pemble::test
