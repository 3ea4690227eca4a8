#pragma once

#include <string>
#include <string_view>

#include "engine/monitor.h"
#include "engine/providers.h"
#include "storage/records.h"
#include "support/json.h"

namespace pemble {

// The providers a build offers, as the settings page lists them: "id", "fields" (the settings
// that row takes: "baseUrl", "apiKey", "model"), "keyRequired".
Json providers_for_api(const Providers& providers);

// Response objects, keys in the order the front end reads them.
Json target_for_api(const Target& target);
Json custom_for_api(const CustomItem& item);
// "aiProvider", "openAiApiKey" (the mask, never the key), "openAiApiKeySet", "openAiModel",
// "checkIntervalSeconds", "replyDelayMinSeconds", "replyDelayMaxSeconds", "replyMode",
// "draftExpiryMinutes", "idleSecondsBeforeActing", "compatibleBaseUrl", "compatibleApiKey" (its
// mask), "compatibleApiKeySet", "compatibleModel".
Json settings_for_api(const Settings& settings);
// A draft kept for review: "id", "targetId", "status", "incomingSummary", "proposedReply",
// "approvedReply" (null until approved), "failure" (null unless it failed), "hasScreenshot",
// "createdAt", "updatedAt".
Json draft_for_api(const ReplyDraft& draft);
// The stored draft row unchanged, snake_case keys, without the screenshot's path.
Json draft_for_export(const ReplyDraft& draft);
Json metrics_for_api(const DashboardMetrics& metrics);

// The stored message row unchanged, snake_case keys: "id", "target_id", "role", "content",
// "created_at", "written_by" (a reply's author: "model", "model_approved", "user_edited"; null for
// incoming messages).
Json message_for_export(const Message& message);

// An indicator a target revealed: "kind", "value", "raw", "source", "count", "firstSeenAt",
// "lastSeenAt", "firstMessageId", "lastMessageId" (null when unknown).
Json indicator_for_api(const TargetIndicator& indicator);

// The monitor's latest failure: "target", "message", "at".
Json monitor_failure_for_api(const MonitorFailure& failure);
// What the monitor shows of itself: "enabled", "testMode", "status", "message", "currentTarget"
// (null when absent), "aiTimeoutAlert", "selectedTargetCount", "lastFailure" (null when none),
// "paused", "pausedUntil" (null when not paused), in that order.
Json monitor_snapshot_for_api(const MonitorSnapshot& snapshot);

// A short English sentence saying what an error code means ("There is no such target." for
// "target_not_found"); a sentence, never the code, also for a code without words of its own.
std::string error_message(std::string_view code);
// {"code": code, "message": error_message(code)}
Json error_body(std::string_view code);

}  // namespace pemble
