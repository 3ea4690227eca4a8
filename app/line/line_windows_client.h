#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/line_adapter.h"
#include "line/line_desktop.h"
#include "platform/window_record.h"

namespace pemble {

// Collaborators of LineWindowsAdapter; every one left empty is the platform's own (Win32 on
// Windows, the X11 facilities on Linux, where LINE runs under Wine).
struct LineWindowsAdapterOptions : LineDesktopOptions {
  std::function<std::vector<WindowRecord>()> window_provider;  // enumerate_line_windows
  std::function<bool(const WindowRecord&)> activator;          // activate_window
  std::function<bool(const WindowRecord&)> closer;             // close_window
};

// Drives LINE's Windows client (on Windows, and under Wine on Linux) through its windows: the main
// window (titled "LINE") with the chat list, and one window per open chat. Used by the monitor's
// thread only, one operation at a time.
class LineWindowsAdapter final : public LineAdapter {
 public:
  explicit LineWindowsAdapter(const std::filesystem::path& cache_dir,
                              LineWindowsAdapterOptions options = {});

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
  const std::filesystem::path& chat_next_path() const { return desktop_.files().chat_next_path(); }

 private:
  std::vector<UnreadContact> _read_unread_rows(const WindowRecord& main);
  std::optional<int> _current_row(const UnreadContact& contact) const;
  // Which window shows the chat that the double-click opened, once its identity is confirmed.
  std::optional<WindowRecord> _opened_chat(const std::set<std::int64_t>& handles_before,
                                           const UnreadContact& contact);
  // True when the header of the chat shown inside the main window names the target; throws
  // ChatIdentityError otherwise.
  bool _main_window_shows(const WindowRecord& main, const UnreadContact& contact);
  // Logs what the header of the chat shown inside the main window showed and throws
  // ChatIdentityError: that chat may be the target's, misread, and is read now.
  [[noreturn]] void _identity_mismatch(const UnreadContact& contact, const std::string& shown);
  std::vector<WindowRecord> _windows();
  std::optional<WindowRecord> _main_window();
  std::optional<WindowRecord> _active_chat_window();
  std::optional<WindowRecord> _chat_window(const std::string& target_name, bool exact);
  void _activate(const WindowRecord& window);

  std::function<std::vector<WindowRecord>()> window_provider_;
  std::function<bool(const WindowRecord&)> activator_;
  std::function<bool(const WindowRecord&)> closer_;
  LineDesktop desktop_;
  std::optional<std::int64_t> main_window_handle_;
  std::optional<std::int64_t> active_chat_handle_;
  // The rows as last read off the chat list (unread ones by the scan or by prepare_next_chat, or
  // all of them by chat_rows).
  std::optional<std::vector<UnreadContact>> unread_rows_;
};

}  // namespace pemble
