#include "common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace pemble::test {

namespace {

std::vector<std::string> environment_of(const ChildOptions& options) {
  std::map<std::string, std::string> environment;
  if (options.use == ChildEnvironment::added) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto equals = entry.find('=');
      if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
  }
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options) {
  if (command.empty()) return;
  std::vector<std::string> env_text = environment_of(options);
  std::vector<std::string> argv_text = command;
  std::vector<char*> envp = pointers_to(env_text);
  std::vector<char*> argv = pointers_to(argv_text);
  // Both ends close on exec: the child's copy of the reading end is its standard input, and no other
  // child keeps the writing end open (which would hold the input open past close_input).
  int in[2] = {-1, -1};
  if (options.piped_input && ::pipe2(in, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.piped_input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  const int output = O_WRONLY | O_CREAT | O_TRUNC;
  if (!options.out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.out.c_str(), output, 0644);
  if (!options.err.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.err.c_str(), output, 0644);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (options.piped_input) {
    ::close(in[0]);
    if (started()) {
      input_ = in[1];
    } else {
      ::close(in[1]);
    }
  }
}

ChildProcess::~ChildProcess() {
  close_input();
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (!started()) return std::nullopt;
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

int ChildProcess::wait_or_kill(std::chrono::milliseconds grace) {
  if (!started()) return -1;
  if (const auto status = wait(grace)) return *status;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

void ChildProcess::signal(int number) {
  if (running()) ::kill(pid_, number);
}

bool ChildProcess::write_input(std::string_view text) {
  while (input_ >= 0 && !text.empty()) {
    const ssize_t written = ::write(input_, text.data(), text.size());
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return input_ >= 0;
}

void ChildProcess::close_input() {
  if (input_ < 0) return;
  ::close(input_);
  input_ = -1;
}

int run(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra,
        const std::filesystem::path& dir, std::chrono::seconds timeout) {
  ChildProcess process(command, {.environment = extra,
                                 .out = dir / "setup-out.txt",
                                 .err = dir / "setup-err.txt"});
  if (!process.started()) return -1;
  return process.wait(timeout).value_or(-2);
}

}  // namespace pemble::test
