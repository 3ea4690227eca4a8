#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/line_adapter.h"
#include "line/line_desktop.h"
#include "platform/process.h"
#include "platform/window_record.h"

namespace pemble {

// Runs a program (argv[0] is its path) with the arguments, capturing both outputs as text; throws
// ProcessTimeoutError when it runs longer than the time-out.
using ProcessRunner =
    std::function<ProcessRun(const std::vector<std::string>& argv, double timeout_seconds)>;

// Window records from the output of the AppleScript window listing, in its order.
std::vector<WindowRecord> parse_line_windows(const std::string& raw);

inline constexpr double APPLESCRIPT_TIMEOUT_SECONDS = 8.0;
inline constexpr int MAC_MESSAGE_INPUT_BOTTOM_OFFSET = 50;

// Collaborators of LineMacAdapter; every one left empty is the platform's own.
struct LineMacAdapterOptions : LineDesktopOptions {
  ProcessRunner runner;  // run_process
};

// Drives the LINE desktop client on macOS through AppleScript (System Events) and the shared input,
// clipboard and capture facilities. Keeps no window identity: every operation finds its window by
// name.
class LineMacAdapter final : public LineAdapter {
 public:
  explicit LineMacAdapter(const std::filesystem::path& cache_dir,
                          LineMacAdapterOptions options = {});

  bool main_window_exists() override;
  std::vector<UnreadContact> unread_contacts() override;
  std::vector<UnreadContact> chat_rows() override;
  bool prepare_next_chat() override;
  bool open_chat(const UnreadContact& contact) override;
  std::string capture_visible_chat(const std::string& target_name) override;
  std::string release_chat_capture(const std::string& path) override;
  bool send_message(const std::string& target_name, const std::string& reply) override;
  bool close_chat(const std::string& target_name) override;
  bool close_other_chat_windows() override;

  bool scroll_main_window_to_top(const WindowRecord& main);

  const std::filesystem::path& contact_list_path() const {
    return desktop_.files().contact_list_path();
  }
  const std::filesystem::path& chat_path() const { return desktop_.files().chat_path(); }

  // A window name made safe inside an AppleScript string literal: backslashes doubled first, then
  // every double quote preceded by a backslash. The scripts put the result between double quotes.
  static std::string _safe_window_name(const std::string& value);

 private:
  std::vector<WindowRecord> _windows();
  std::optional<WindowRecord> _main_window();
  void _activate_line();
  ProcessRun _osascript(const std::string& script);
  // A script that raises LINE or presses keys in it: run only while the user has not taken over,
  // and counted as the adapter's own input.
  ProcessRun _drive_line(const std::string& script);

  ProcessRunner runner_;
  LineDesktop desktop_;
};

}  // namespace pemble
