#pragma once

// Runs the fake chat-completions provider (tests/tools/fake_model_server.cpp) as a child process on
// a free loopback port, and reads what it recorded.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "support/json.h"

namespace pemble::test {

class FakeModelProcess {
 public:
  explicit FakeModelProcess(const std::vector<std::string>& arguments)
      : process_(command_line(dir_ / "port.txt", record_path(), arguments), {.out = "/dev/null"}) {
    EXPECT_TRUE(process_.started()) << "cannot start the fake model server";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_.started() && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream(dir_ / "port.txt") >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(port_, 0) << "the fake model server wrote no port";
  }

  ~FakeModelProcess() {
    process_.signal(SIGTERM);
    process_.wait_or_kill(std::chrono::seconds(5));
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
  static std::vector<std::string> command_line(const std::filesystem::path& port_file,
                                               const std::filesystem::path& record,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {PEMBLE_FAKE_MODEL_SERVER, "--port-file", port_file.string(),
                                        "--record", record.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  TempDir dir_{"pemble-fake-model"};
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace pemble::test
