/*
 * Replaces the LINE adapter in tests: an override first records its call as text, then returns
 * what the matching public function object answers. A test sets those objects to script a
 * situation and afterwards reads the recorded lines to check which calls were made and in what
 * order. The mutex covers the recorded lines alone and is released before a behaviour runs, so a
 * behaviour may block or call calls() itself without a deadlock.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/line_adapter.h"

namespace pemble::test {

// A LineAdapter that records every call as one line ("open_chat 2 Alice", "send_message Alice hi")
// and answers through replaceable behaviours. Safe to use from the monitor's thread and a test's.
class FakeLineAdapter : public LineAdapter {
 public:
  // The defaults describe a desktop where each action succeeds but no chat is listed, so a test
  // overrides just what it needs.
  std::function<bool()> main_window_exists_result = [] { return true; };
  std::function<std::vector<UnreadContact>()> unread_contacts_result = [] {
    return std::vector<UnreadContact>{};
  };
  std::function<std::vector<UnreadContact>()> chat_rows_result = [] {
    return std::vector<UnreadContact>{};
  };
  std::function<bool()> prepare_next_chat_result = [] { return true; };
  std::function<bool(const UnreadContact&)> open_chat_result = [](const UnreadContact&) {
    return true;
  };
  // For Alice this gives /captures/Alice.png; it is a path only, and no file is written.
  std::function<std::string(const std::string&)> capture_visible_chat_result =
      [](const std::string& name) { return "/captures/" + name + ".png"; };
  std::function<std::string(const std::string&)> release_chat_capture_result =
      [](const std::string&) { return std::string("discarded"); };
  std::function<bool(const std::string&, const std::string&)> send_message_result =
      [](const std::string&, const std::string&) { return true; };
  std::function<bool(const std::string&)> close_chat_result = [](const std::string&) {
    return true;
  };
  std::function<bool()> close_other_chat_windows_result = [] { return true; };

  bool main_window_exists() override {
    // Recorded before the behaviour runs, so the call is listed even when the behaviour throws.
    record("main_window_exists");
    return main_window_exists_result();
  }
  std::vector<UnreadContact> unread_contacts() override {
    record("unread_contacts");
    return unread_contacts_result();
  }
  std::vector<UnreadContact> chat_rows() override {
    record("chat_rows");
    return chat_rows_result();
  }
  bool prepare_next_chat() override {
    record("prepare_next_chat");
    return prepare_next_chat_result();
  }
  bool open_chat(const UnreadContact& contact) override {
    record("open_chat " + std::to_string(contact.index) + " " + contact.name);
    return open_chat_result(contact);
  }
  std::string capture_visible_chat(const std::string& target_name) override {
    record("capture_visible_chat " + target_name);
    return capture_visible_chat_result(target_name);
  }
  std::string release_chat_capture(const std::string& path) override {
    record("release_chat_capture " + path);
    return release_chat_capture_result(path);
  }
  bool send_message(const std::string& target_name, const std::string& text) override {
    // Parts are joined by single spaces without quoting: name "Amy" with text "Lee hi" gives the
    // same line as name "Amy Lee" with text "hi".
    record("send_message " + target_name + " " + text);
    return send_message_result(target_name, text);
  }
  bool close_chat(const std::string& target_name) override {
    record("close_chat " + target_name);
    return close_chat_result(target_name);
  }
  bool close_other_chat_windows() override {
    record("close_other_chat_windows");
    return close_other_chat_windows_result();
  }

  // Answers the given contacts on every scan.
  void set_unread(std::vector<UnreadContact> contacts) {
    // The list is moved into the function object, which returns a fresh copy per call. This
    // replaces any behaviour set earlier.
    unread_contacts_result = [contacts = std::move(contacts)] { return contacts; };
  }

  // Returns a copy made under the lock, so a test can walk through it while another thread goes on
  // recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Compares whole lines: after "open_chat 2 Alice", counting "open_chat" gives 0.
  std::size_t count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c == call ? 1 : 0;
    return n;
  }
  // Forgets the recorded lines but keeps the behaviours, so a test can check a later phase by
  // itself.
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Takes the lock itself, so it must not be called with mutex_ held: std::mutex is not recursive.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace pemble::test
