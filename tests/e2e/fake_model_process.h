/*
 * The constructor spawns the server with two paths inside a private temporary directory and polls
 * until a port number can be read from the first, so a constructed object normally has a usable
 * base URL. Requests travel back through the second path: each query rereads that file from the
 * start, so results grow as the server appends. The destructor ends and reaps the child before the
 * directory is removed.
 */
#pragma once

// Runs the fake chat-completions provider (tests/tools/fake_model_server.cpp) as a child process on
// a free loopback port, and reads what it recorded.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/json.h"

extern char** environ;

namespace pemble::test {

class FakeModelProcess {
 public:
  explicit FakeModelProcess(std::vector<std::string> arguments) {
    const auto port_file = dir_ / "port.txt";
    std::vector<std::string> argv = {PEMBLE_FAKE_MODEL_SERVER, "--port-file", port_file.string(),
                                     "--record", record_path().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // These pointers refer to the strings' own buffers, so argv must not grow or change between
    // here and the spawn.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A constructor cannot use ASSERT_*, so a failed start is recorded and the object still
    // exists, with port 0.
    EXPECT_GT(pid_, 0) << "cannot start the fake model server";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      // A missing or still empty file leaves port_ at 0, which keeps the loop polling.
      std::ifstream(port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(port_, 0) << "the fake model server wrote no port";
  }

  ~FakeModelProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows about 5 s (250 × 20 ms) for a SIGTERM exit before SIGKILL; either way the child is
    // reaped.
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  FakeModelProcess(const FakeModelProcess&) = delete;
  FakeModelProcess& operator=(const FakeModelProcess&) = delete;

  // "http://127.0.0.1:PORT/v1", the base URL a chat-completions client is given.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  std::filesystem::path record_path() const { return dir_ / "requests.jsonl"; }

  // Every request body received so far, in order.
  std::vector<Json> requests() const {
    std::vector<Json> bodies;
    std::istringstream lines(read_file(record_path()));
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a malformed line becomes a discarded value and still takes its place
      // in the list.
      if (!line.empty()) bodies.push_back(Json::parse(line, nullptr, false));
    }
    return bodies;
  }

  // The reply requests among them (persona reviews left out).
  std::vector<Json> reply_requests() const {
    std::vector<Json> replies;
    for (const Json& body : requests()) {
      const Json& format = body.value("response_format", Json::object());
      if (format.value("json_schema", Json::object()).value("name", "") != "PersonaClassification")
        replies.push_back(body);
    }
    return replies;
  }

 private:
  TempDir dir_{"pemble-fake-model"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pemble::test
