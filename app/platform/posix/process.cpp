/*
 * Runs a child program to its end and collects its two outputs, with one deadline over the whole
 * run. The child is spawned with its outputs on two pipes and its input from a file. The parent
 * then reads both pipes until they close, and after that waits for the exit. Passing the deadline
 * in either phase kills the child, reaps it and throws, so its partial output is dropped.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace pemble {

namespace {

// Owns both ends of a pipe, and -1 marks an end that is closed.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe(fds) != 0)
      throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    // The child keeps only the copies that dup2 puts on its standard outputs, as those don't
    // inherit this flag.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void close_end(int end) {
    if (fds[end] >= 0) close(fds[end]);
    // Without the reset the destructor would close the number again, when it may already belong to
    // another file.
    fds[end] = -1;
  }
};

}  // namespace

ProcessRun run_process(const std::vector<std::string>& argv, double timeout_seconds) {
  return run_process_with_input(argv, "/dev/null", timeout_seconds);
}

ProcessRun run_process_with_input(const std::vector<std::string>& argv,
                                  const std::filesystem::path& input, double timeout_seconds) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  std::vector<char*> args;
  // The array borrows argv's strings, so argv must outlive the spawn. The list has to end with a
  // null pointer.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno isn't used here.
  if (spawned != 0)
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
  // While the parent held a write end open, its reads would never see the end of the output.
  out.close_end(1);
  err.close_end(1);

  ProcessRun run;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // Both pipes are polled together: reading one to its end first could leave the child stuck
  // writing to the other once that one is full.
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};
  int open_pipes = 2;
  bool timed_out = false;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left is cut to 0 and counts as timed out.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
      // An interrupted poll reports nothing new: reading on its stale answers could block past
      // the time-out.
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll ignores an entry with a negative descriptor. The descriptor itself is closed by the
        // Pipe.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // A child can close its outputs and keep running, so the exit is polled for every 5 ms under the
  // same deadline.
  while (!timed_out) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    // Collects the killed child, so that it doesn't stay behind as a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw ProcessTimeoutError(argv[0] + " timed out after " +
                              std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
  }
  // A child ended by a signal is reported the way shells do it: SIGTERM, number 15, gives 143.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace pemble
