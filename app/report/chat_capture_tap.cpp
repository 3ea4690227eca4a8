/*
 * Wraps another LineAdapter and remembers which screenshot a sent reply answered. A capture is
 * read into captured_, a successful send turns it into sent_, and take_sent_capture hands that
 * out. The mutex guards these two fields only and is not held while the inner adapter works or the
 * file is read, so a taker on another thread does not wait for them.
 */
#include "report/chat_capture_tap.h"

#include <fstream>
#include <iterator>

#include "support/text.h"

namespace pemble {
namespace {

// Screenshots larger than this are not kept: no chat window comes near it.
constexpr std::streamoff MAX_CAPTURE_BYTES = 32 * 1024 * 1024;

std::string read_bytes(const std::string& path) {
  // Opened at the end so that tellg gives the size before anything is read. A missing, empty or
  // oversized file gives an empty string, which later means a capture without a picture.
  std::ifstream in(utf8_path(path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > MAX_CAPTURE_BYTES) return {};
  in.seekg(0);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ChatCaptureTap::ChatCaptureTap(std::shared_ptr<LineAdapter> inner) : inner_(std::move(inner)) {}

bool ChatCaptureTap::main_window_exists() { return inner_->main_window_exists(); }
std::vector<UnreadContact> ChatCaptureTap::unread_contacts() { return inner_->unread_contacts(); }
std::vector<UnreadContact> ChatCaptureTap::chat_rows() { return inner_->chat_rows(); }
bool ChatCaptureTap::prepare_next_chat() { return inner_->prepare_next_chat(); }
bool ChatCaptureTap::open_chat(const UnreadContact& contact) { return inner_->open_chat(contact); }

std::string ChatCaptureTap::capture_visible_chat(const std::string& target_name) {
  {
    // Forget the previous capture first: if the inner call throws, a later send must not be paired
    // with an old screenshot.
    std::lock_guard lock(mutex_);
    captured_.reset();
  }
  std::string path = inner_->capture_visible_chat(target_name);
  // Read before the monitor disposes of the file; a read of a few hundred kilobytes, not a decode.
  SentChatCapture capture{target_name, read_bytes(path)};
  std::lock_guard lock(mutex_);
  captured_ = std::move(capture);
  return path;
}

std::string ChatCaptureTap::release_chat_capture(const std::string& path) {
  return inner_->release_chat_capture(path);
}

bool ChatCaptureTap::send_message(const std::string& target_name, const std::string& text) {
  const bool sent = inner_->send_message(target_name, text);
  std::lock_guard lock(mutex_);
  if (sent && captured_ && captured_->target_name == target_name) {
    sent_ = std::move(captured_);
  } else if (sent) {
    // The reply went out without a matching capture, for instance after a capture of another chat.
    // The exchange is still reported, with empty bytes.
    sent_ = SentChatCapture{target_name, {}};
  }
  // Cleared after a failed send too, so a second attempt without a new capture reports no picture.
  // A moved-from optional still holds a value, so the reset is needed after the move as well.
  captured_.reset();
  return sent;
}

bool ChatCaptureTap::close_chat(const std::string& target_name) {
  return inner_->close_chat(target_name);
}
bool ChatCaptureTap::close_other_chat_windows() { return inner_->close_other_chat_windows(); }

std::optional<SentChatCapture> ChatCaptureTap::take_sent_capture() {
  std::lock_guard lock(mutex_);
  std::optional<SentChatCapture> out = std::move(sent_);
  // Without this reset the moved-from optional would still count as filled, and the next call
  // would return an emptied capture instead of nullopt.
  sent_.reset();
  return out;
}

}  // namespace pemble
