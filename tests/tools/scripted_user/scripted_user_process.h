#pragma once

// Starts the scripted user (scripted_user.cpp) for a test: another X client moving the pointer or
// pressing a key on the rig's display for a while.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace pemble::test {

class ScriptedUser {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts at once; `arguments` as scripted_user takes them ("--seconds", "2", "--keys").
  explicit ScriptedUser(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {PEMBLE_SCRIPTED_USER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    started_ = Clock::now();
    if (posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~ScriptedUser() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ScriptedUser(const ScriptedUser&) = delete;
  ScriptedUser& operator=(const ScriptedUser&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends the user at once (its input stops).
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ended_ = Clock::now();
  }
  // Waits until the user is done; true when it ran to its end.
  bool wait() {
    if (pid_ <= 0) return false;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    ended_ = Clock::now();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  Clock::time_point started() const { return started_; }
  Clock::time_point ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  Clock::time_point started_;
  Clock::time_point ended_;
};

}  // namespace pemble::test
