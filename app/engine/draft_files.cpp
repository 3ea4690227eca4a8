#include "engine/draft_files.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/diagnostics.h"
#include "engine/monitor_parts.h"
#include "engine/reply.h"
#include "platform/system.h"
#include "platform/uuid.h"
#include "storage/records.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

constexpr const char* DRAFT_SCREENSHOT_FOLDER = "drafts";
constexpr const char* DRAFT_SCREENSHOT_PREFIX = "draft-";

// A private copy of the capture in the drafts folder beside it, or nothing when it cannot be made.
std::optional<std::string> keep_screenshot(const std::string& capture_path) {
  std::error_code error;
  const std::filesystem::path source(capture_path);
  const std::filesystem::path folder = source.parent_path() / DRAFT_SCREENSHOT_FOLDER;
  // The screenshot is a chat of the user's: the folder and the copy are theirs alone.
  try {
    create_private_directories(folder);
  } catch (const std::filesystem::filesystem_error& failure) {
    error = failure.code();
  }
  const std::filesystem::path copy =
      folder / (std::string(DRAFT_SCREENSHOT_PREFIX) + random_uuid_hex() + ".png");
  if (!error && std::filesystem::copy_file(source, copy, error) && !error) {
    restrict_to_owner(copy);
    return copy.string();
  }
  return std::nullopt;
}

bool named_here(const std::filesystem::path& path) {
  return path.parent_path().filename() == DRAFT_SCREENSHOT_FOLDER &&
         path.filename().string().starts_with(DRAFT_SCREENSHOT_PREFIX);
}

}  // namespace

void store_review_draft(Repository& repository, const Target& target,
                        const ReplyDecision& decision, const std::string& capture_path) {
  const std::optional<std::string> kept = keep_screenshot(capture_path);
  if (!kept) log_event("draft_screenshot_not_kept", {{"target", target.name}});
  const ReplyDraft draft =
      repository.store_draft(target.id, decision.incoming_summary(), decision.msg_reply(), kept);
  log_event("draft_stored", {{"target", target.name}, {"draft_id", draft.id}});
}

void tidy_drafts(Repository& repository) {
  try {
    const std::int64_t expired = repository.expire_due_drafts();
    if (expired > 0) log_event("drafts_expired", {{"count", expired}});
    for (const ReplyDraft& draft : repository.list_dead_draft_screenshots()) {
      const std::filesystem::path path(*draft.screenshot_path);
      std::error_code error;
      if (named_here(path) && !std::filesystem::remove(path, error) && error) {
        log_event("draft_screenshot_remove_failed",
                  {{"draft_id", draft.id}, {"error", error.message()}});
      }
      repository.forget_draft_screenshot(draft.id);
    }
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("draft_tidy_failed", {{"error_type", error.type}, {"error", error.message}});
  }
}

}  // namespace pemble
