#pragma once

// Programs the end-to-end tests start (Wine and the programs under it, wineboot, makensis): the
// environment added to this process's, the output kept in files, the status waited for, bounded.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"

extern char** environ;

namespace pemble::test {

// A program started with the given environment added to this process's (with
// `Environment::only_given`, that environment alone), its output kept in files. Killed when it is
// still running as it goes.
class Spawned {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Environment { added, only_given };

  Spawned(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra,
          const std::filesystem::path& out, const std::filesystem::path& err,
          Environment use = Environment::added) {
    std::map<std::string, std::string> environment;
    for (char** e = use == Environment::added ? environ : nullptr; e != nullptr && *e != nullptr;
         ++e) {
      const std::string entry = *e;
      const auto equals = entry.find('=');
      if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) environment[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = command;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status (128 + the signal for a killed one); nullopt while it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  void signal(int number) { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the command to its end, at most `timeout`, its output in dir/setup-out.txt and
// dir/setup-err.txt: its status, -1 when it did not start, -2 when it was still running.
inline int run(const std::vector<std::string>& command,
               const std::map<std::string, std::string>& extra, const std::filesystem::path& dir,
               std::chrono::seconds timeout) {
  Spawned process(command, extra, dir / "setup-out.txt", dir / "setup-err.txt");
  if (!process.started()) return -1;
  return process.wait(timeout).value_or(-2);
}

}  // namespace pemble::test
