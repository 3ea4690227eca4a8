#pragma once

#include "line/window_record.h"

namespace pemble {

// Chat-list geometry shared by both LINE adapters (pixels).
inline constexpr int CONTACT_HEIGHT = 72;
inline constexpr int CONTACT_TOP_OFFSET = 112;
inline constexpr int CONTACT_CLICK_X_OFFSET = 150;
// The chat-list image leaves out this many pixels on the main window's left.
inline constexpr int CHAT_LIST_LEFT_OFFSET = 62;
// How the macOS adapter waits for an opened chat window.
inline constexpr int CHAT_OPEN_CHECK_ATTEMPTS = 20;
inline constexpr double CHAT_OPEN_CHECK_INTERVAL_SECONDS = 0.25;

// The point that opens the chat in row `contact_index` (1 = top visible row): the row's vertical middle.
inline ScreenPoint contact_click_point(const WindowRecord& window, int contact_index) {
  return {window.x + CONTACT_CLICK_X_OFFSET,
          window.y + CONTACT_TOP_OFFSET + (contact_index - 1) * CONTACT_HEIGHT + CONTACT_HEIGHT / 2};
}

}  // namespace pemble
