/*
 * Runs the fake client as a child process and gives a test two channels to it: commands go in
 * through its standard input, and events come back as lines in a report file. Construction blocks
 * until the client reports "ready". Queries read the file afresh, so a test that has sent a
 * command polls them until the event appears.
 */
#pragma once

// Starts the fake LINE X11 client for a test and reads what it reports.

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

#include "common/child_process.h"
#include "common/eventually.h"
#include "platform/facilities.h"

namespace pemble::test {

// The LINE adapter's pauses, shortened: they leave LINE time to draw, and the fake client draws at
// once. Tests that run many adapter steps use it to stay short.
inline std::function<void(double)> shortened_pauses(double factor = 0.5) {
  return [factor](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * factor));
  };
}

// The process id and a random number keep the directories of tests running at the same time apart.
inline std::filesystem::path fresh_directory(const std::string& stem) {
  std::random_device random;
  const auto path = std::filesystem::temp_directory_path() /
                    (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path);
  return path;
}

// Needs an exact name match; with duplicate names the first window enumerated wins.
inline std::optional<WindowRecord> listed(const std::string& name) {
  for (auto& window : enumerate_line_windows()) {
    if (window.name == name) return window;
  }
  return std::nullopt;
}

class FakeLineClient {
 public:
  // A failed start or a missing "ready" within 10 seconds marks the test failed, but EXPECT lets
  // it run on.
  explicit FakeLineClient(const std::vector<std::string>& arguments)
      : directory_(fresh_directory("pemble-fake-line")),
        report_(directory_ / "report.txt"),
        process_(command_line(report_, arguments), {.piped_input = true}) {
    EXPECT_TRUE(process_.started()) << "cannot start the fake LINE client";
    EXPECT_TRUE(eventually([&] { return reported("ready"); }, std::chrono::milliseconds(10000)));
  }

  ~FakeLineClient() {
    process_.close_input();  // end of input ends the client
    // The client must be gone before its directory is removed, since it reopens the report for
    // each event.
    process_.wait_or_kill(std::chrono::seconds(2));
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  FakeLineClient(const FakeLineClient&) = delete;
  FakeLineClient& operator=(const FakeLineClient&) = delete;

  // The client acts only on complete lines, hence the newline. Returning means the line was
  // written, not that it was carried out.
  void command(const std::string& line) { EXPECT_TRUE(process_.write_input(line + "\n")); }

  std::vector<std::string> reports() const {
    std::ifstream file(report_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Compares whole lines: "opened Ann" does not match "opened Anna".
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
  static std::vector<std::string> command_line(const std::filesystem::path& report,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {PEMBLE_FAKE_LINE_X11, "--report", report.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  // Members initialise in this order: the report path needs the directory, and the process needs
  // the report path.
  std::filesystem::path directory_;
  std::filesystem::path report_;
  ChildProcess process_;
};

}  // namespace pemble::test

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body.
#define PEMBLE_REQUIRE_DISPLAY()                                         \
  do {                                                                   \
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY"; \
  } while (false)
