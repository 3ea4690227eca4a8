#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "support/errors.h"

namespace pemble {

// LINE's display scale could not be told, or the window and its screenshot disagree about it: the
// adapter clicks nothing, since every point on the chat list would be off. The message is
// "display_scale_unknown" or "display_scale_mismatch: " followed by what each said.
class DisplayScaleError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "DisplayScaleError"; }
};
inline constexpr const char* DISPLAY_SCALE_UNKNOWN = "display_scale_unknown";
inline constexpr const char* DISPLAY_SCALE_MISMATCH = "display_scale_mismatch";

// One unread chat-list row: its position in LINE's chat list as the adapter counts it, and the
// display name read off the screen.
struct UnreadContact {
  int index = 0;
  std::string name;
  // The name is an expected name (a target's) that the recognition took the row's reading for, not
  // the reading itself: the adapter opens the chat only where a chat window's title confirms it.
  bool name_inferred = false;
  // The stored name of the target that the monitor matched the row to: the chat that opens must
  // show it in its title or header. Empty: the name read off the row stands for it.
  std::string target_name = {};
  bool operator==(const UnreadContact&) const = default;
};

// The chat that the double-click opened (and so LINE marked read) does not show the target's name
// where it was read: nothing is sent into it. What was shown is logged by the adapter.
class ChatIdentityError : public std::runtime_error, public NamedError {
 public:
  ChatIdentityError() : std::runtime_error("open_chat_identity_mismatch") {}
  const char* kind_name() const noexcept override { return "ChatIdentityError"; }
};

// What the monitor drives LINE through. Target names passed in are the targets' stored names.
// Things not found answer false; conditions that end a step throw std::runtime_error kinds.
class LineAdapter {
 public:
  virtual ~LineAdapter() = default;
  virtual bool main_window_exists() = 0;
  virtual std::vector<UnreadContact> unread_contacts() = 0;
  // Every row of the chat list that shows a name, with or without an unread mark, read now (the
  // lowest row first). A chat that was opened but not answered shows no mark any more: this is how
  // it is found again. Throws as unread_contacts does.
  virtual std::vector<UnreadContact> chat_rows() = 0;
  virtual bool prepare_next_chat() = 0;
  // Opens the contact's chat; false (nothing sent, the wrong chat closed) when its row no longer
  // shows the contact or the chat that opened is for certain somebody else's (its window's
  // title). Throws ChatIdentityError when a chat opened that may be the target's but does not show
  // the target's name (the contact's `target_name`) where it could be read: nothing can be sent.
  virtual bool open_chat(const UnreadContact& contact) = 0;
  // Path of a screenshot file of the open chat.
  virtual std::string capture_visible_chat(const std::string& target_name) = 0;
  // Done with a screenshot from capture_visible_chat: it is kept in diagnostic mode ("retained"),
  // otherwise deleted ("discarded"); any other path is left alone ("ignored").
  virtual std::string release_chat_capture(const std::string& path) = 0;
  virtual bool send_message(const std::string& target_name, const std::string& text) = 0;
  virtual bool close_chat(const std::string& target_name) = 0;
  virtual bool close_other_chat_windows() = 0;
};

}  // namespace pemble
