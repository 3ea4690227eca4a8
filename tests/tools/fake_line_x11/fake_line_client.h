#pragma once

// Starts the fake LINE X11 client for a test and reads what it reports.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/eventually.h"
#include "platform/facilities.h"

extern char** environ;

namespace pemble::test {

// The LINE adapter's pauses, shortened: they leave LINE time to draw, and the fake client draws at
// once. Tests that run many adapter steps use it to stay short.
inline std::function<void(double)> shortened_pauses(double factor = 0.5) {
  return [factor](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * factor));
  };
}

inline std::filesystem::path fresh_directory(const std::string& stem) {
  std::random_device random;
  const auto path = std::filesystem::temp_directory_path() /
                    (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path);
  return path;
}

inline std::optional<WindowRecord> listed(const std::string& name) {
  for (auto& window : enumerate_line_windows()) {
    if (window.name == name) return window;
  }
  return std::nullopt;
}

class FakeLineClient {
 public:
  explicit FakeLineClient(std::vector<std::string> arguments)
      : directory_(fresh_directory("pemble-fake-line")), report_(directory_ / "report.txt") {
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {PEMBLE_FAKE_LINE_X11, "--report", report_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    commands_ = in[1];
    EXPECT_GT(pid_, 0) << "cannot start the fake LINE client";
    EXPECT_TRUE(eventually([&] { return reported("ready"); }, std::chrono::milliseconds(10000)));
  }

  ~FakeLineClient() {
    if (commands_ >= 0) close(commands_);  // end of input ends the client
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  FakeLineClient(const FakeLineClient&) = delete;
  FakeLineClient& operator=(const FakeLineClient&) = delete;

  void command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(commands_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  std::vector<std::string> reports() const {
    std::ifstream file(report_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  bool reported(const std::string& line) const {
    const auto lines = reports();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  long count(const std::string& line) const {
    const auto lines = reports();
    return std::count(lines.begin(), lines.end(), line);
  }

  std::string all_reports() const {
    std::string all;
    for (const auto& line : reports()) all += line + "\n";
    return all;
  }

 private:
  std::filesystem::path directory_;
  std::filesystem::path report_;
  pid_t pid_ = -1;
  int commands_ = -1;
};

}  // namespace pemble::test

#define PEMBLE_REQUIRE_DISPLAY()                                         \
  do {                                                                   \
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY"; \
  } while (false)
