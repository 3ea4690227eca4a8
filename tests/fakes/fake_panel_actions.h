/*
 * Plays the monitor behind the panel. The start, stop, pause and resume calls rewrite one JSON
 * state when they succeed, so the next snapshot shows their effect. Calls are counted or logged
 * before they can fail, so a test also sees attempts that threw or were refused. A failure or
 * refusal the test sets stays in force until the test clears it. Nothing is locked, so calls and
 * edits must not overlap across threads.
 */
#pragma once

// A recording PanelActions for the panel windows' tests (Qt and Win32): it answers from a snapshot
// the test edits and counts what the panel asked of it.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel/panel_core.h"
#include "support/json.h"

namespace pemble::test {

// Has the shape of the "update" entry in the state below, with a download for each of two
// platforms.
inline const Json BOTH_LINKS = {{"checked", true},
                         {"updateAvailable", true},
                         {"latestVersion", "1.3.0"},
                         {"downloads",
                          {{"windows", "https://downloads.example.test/Pemble-1.3.0.exe"},
                           {"macos", "https://downloads.example.test/Pemble-1.3.0.dmg"}}}};

class FakePanelActions : public PanelActions {
 public:
  Json state = {{"enabled", false},
                {"testMode", false},
                {"status", "stopped"},
                {"message", ""},
                {"currentTarget", nullptr},
                {"aiTimeoutAlert", false},
                {"selectedTargetCount", 0},
                {"version", "1.0.2"},
                {"update", {{"checked", false}, {"updateAvailable", false}}}};
  std::optional<std::string> snapshot_failure;
  std::optional<std::string> start_refusal;  // the status a refused start leaves
  // Checked before start_refusal, so it wins when both are set, and the throw leaves the state
  // unchanged.
  std::optional<std::string> start_failure;
  bool management_fails = false;

  int snapshots = 0;
  int starts = 0;
  int stops = 0;
  int managements = 0;
  int quits = 0;
  std::vector<std::string> updates_opened;

  Json snapshot() override {
    ++snapshots;
    if (snapshot_failure) throw std::runtime_error(*snapshot_failure);
    return state;
  }
  bool open_update(const std::string& platform) override {
    updates_opened.push_back(platform);
    return true;
  }
  bool start_monitor() override {
    ++starts;
    if (start_failure) throw std::runtime_error(*start_failure);
    // A refusal puts the same text in status and message and leaves "enabled" as it was.
    if (start_refusal) {
      state["status"] = *start_refusal;
      state["message"] = *start_refusal;
      return false;
    }
    state["enabled"] = true;
    state["status"] = "monitoring";
    return true;
  }
  bool stop_monitor() override {
    ++stops;
    // Read before the overwrite, so a second stop in a row returns false.
    const bool was = state["enabled"] == true;
    state["enabled"] = false;
    state["status"] = "stopped";
    return was;
  }
  void open_management() override {
    ++managements;
    if (management_fails) throw std::runtime_error("no browser");
  }
  bool pause_monitor() override {
    ++pauses;
    if (state["enabled"] != true) return false;
    state["paused"] = true;
    state["status"] = "paused_by_user";
    return true;
  }
  bool resume_monitor() override {
    ++resumes;
    // The initial state has no "paused" key, hence the default of false.
    const bool was = state.value("paused", false);
    state["paused"] = false;
    state["status"] = "monitoring";
    return was;
  }
  void quit_app() override { ++quits; }
  int pauses = 0;
  int resumes = 0;
};

}  // namespace pemble::test
