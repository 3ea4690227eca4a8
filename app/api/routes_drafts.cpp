// Drafts kept for review: the list, a draft's screenshot, approval (with an optional edit) and
// discarding.

#include <fstream>
#include <iterator>
#include <map>

#include "api/payloads.h"
#include "api/routing.h"
#include "api/wire.h"
#include "engine/persona_safety.h"
#include "storage/repositories.h"
#include "support/text.h"

namespace pemble {

namespace {

// The limit handed to list_messages for each pending draft in the list.
constexpr std::int64_t RECENT_MESSAGES_SHOWN = 6;
// Compared with utf8_length, so it counts characters and not bytes.
constexpr std::size_t MAX_REPLY_CHARACTERS = 2000;

// The draft's id from the path; anything but a plain positive number names no draft.
std::int64_t draft_id_param(const RouteCall& call) {
  const std::string& text = call.param("draft_id");
  std::int64_t id = 0;
  // Eighteen digits are at most 999,999,999,999,999,999, which fits in 64 signed bits, so the sum
  // below cannot overflow and needs no check of its own. Longer ids are refused before a digit is
  // read.
  if (text.empty() || text.size() > 18) throw NotFoundError("draft_not_found");
  for (const char c : text) {
    if (c < '0' || c > '9') throw NotFoundError("draft_not_found");
    // "42" gives 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42. Leading zeros are accepted, so "042" names
    // the same draft.
    id = id * 10 + (c - '0');
  }
  // Signs were refused in the loop, so what stops here is zero, written "0" or "000".
  if (id <= 0) throw NotFoundError("draft_not_found");
  return id;
}

Json recent_messages(Repository& repository, const std::string& target_id) {
  Json out = Json::array();
  for (const Message& message : repository.list_messages(target_id, RECENT_MESSAGES_SHOWN)) {
    out.push_back(Json{{"role", message.role},
                       {"content", message.content},
                       {"createdAt", message.created_at}});
  }
  return out;
}

// Due drafts are expired before the list is read, so that pendingCount and the statuses are taken
// after expiry. The target names are gathered once into a map, which spares a repository lookup
// for each draft.
ApiResponse get_drafts(const RouteContext& context, const RouteCall&) {
  Repository& repository = *context.repository;
  repository.expire_due_drafts();
  std::map<std::string, std::string> names;
  for (const Target& target : repository.list_targets()) names[target.id] = target.name;
  Json drafts = Json::array();
  std::int64_t pending = 0;
  for (const ReplyDraft& draft : repository.list_drafts()) {
    Json item = draft_for_api(draft);
    const auto name = names.find(draft.target_id);
    // A draft whose target is not among the listed ones stays in the answer, with a null name.
    item["targetName"] = name == names.end() ? Json(nullptr) : Json(name->second);
    // The conversation is read and attached for pending drafts only; the others have no
    // recentMessages member at all, so a reader must not expect an empty array there.
    if (draft.status == DraftStatus::pending) {
      ++pending;
      item["recentMessages"] = recent_messages(repository, draft.target_id);
    }
    drafts.push_back(std::move(item));
  }
  return json_response(200, Json{{"pendingCount", pending}, {"drafts", std::move(drafts)}});
}

// A draft that is no longer live, one without a screenshot and one whose file cannot be opened get
// the same 404, so the caller cannot tell these cases apart. The is_live test comes first: the
// picture is withheld after that even if the file still exists.
ApiResponse get_draft_screenshot(const RouteContext& context, const RouteCall& call) {
  const ReplyDraft draft = context.repository->get_draft(draft_id_param(call));
  if (!draft.is_live() || !draft.screenshot_path) {
    return error_response(404, "screenshot_not_found");
  }
  // Binary mode matters on Windows, where text mode would translate line endings and damage the
  // PNG. The whole file is then read into memory as the body.
  std::ifstream file(*draft.screenshot_path, std::ios::binary);
  if (!file) return error_response(404, "screenshot_not_found");
  ApiResponse response;
  response.status = 200;
  response.content_type = "image/png";
  response.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// The edited text of an approval: optional; when given, a non-blank text that passes the link
// screen replies pass.
std::optional<std::string> approval_text(const RouteCall& call) {
  // A blank body, an object without "text" and a null "text" all give nullopt, which the caller
  // takes as approval of the proposed reply. The blank case must return before the parse, as an
  // empty string is not a JSON object.
  if (trim(call.request.body).empty()) return std::nullopt;
  const Json body = parse_object_body(call.request.body);
  const auto text = body.find("text");
  if (text == body.end() || text->is_null()) return std::nullopt;
  if (!text->is_string()) {
    throw ValidationError({{Json::array({"body", "text"}), "Input should be a valid string",
                            "string_type"}});
  }
  // Trimming comes before both length checks, so surrounding blanks neither make an empty text
  // pass nor count towards the limit. The trimmed text is also what is returned and stored.
  std::string trimmed = trim(text->get<std::string>());
  if (trimmed.empty()) {
    throw ValidationError(
        {{Json::array({"body", "text"}), "String should have at least 1 character",
          "string_too_short"}});
  }
  // Exactly 2000 characters pass; 2001 are refused.
  if (utf8_length(trimmed) > MAX_REPLY_CHARACTERS) {
    throw ValidationError({{Json::array({"body", "text"}),
                            "String should have at most " + std::to_string(MAX_REPLY_CHARACTERS) +
                                " characters",
                            "string_too_long"}});
  }
  return trimmed;
}

// The id and the edit are checked before the repository is touched, so a malformed request changes
// nothing. Expiry runs before the draft is read and approved, so that both steps see its status
// after expiry.
ApiResponse post_draft_approve(const RouteContext& context, const RouteCall& call) {
  const std::int64_t id = draft_id_param(call);
  const std::optional<std::string> edited = approval_text(call);
  context.repository->expire_due_drafts();
  const ReplyDraft draft = context.repository->get_draft(id);
  const std::string text = edited.value_or(draft.proposed_reply);
  // The link screen looks at an edit from the request; without one, the stored proposed_reply is
  // passed on as it is.
  if (edited && contains_external_link(*edited)) {
    return error_response(422, "reply_contains_link");
  }
  return json_response(200, draft_for_api(context.repository->approve_draft(id, text)));
}

ApiResponse post_draft_discard(const RouteContext& context, const RouteCall& call) {
  return json_response(200,
                       draft_for_api(context.repository->discard_draft(draft_id_param(call))));
}

}  // namespace

// Approval is declared Body::none although it may carry a body: dispatch then parses nothing, and
// approval_text reads the raw request body itself. Any other Body value would make dispatch parse
// an empty body too.
std::vector<Route> draft_routes() {
  return {
      {"GET", "/api/drafts", Body::none, &get_drafts},
      {"GET", "/api/drafts/{draft_id}/screenshot", Body::none, &get_draft_screenshot},
      {"POST", "/api/drafts/{draft_id}/approve", Body::none, &post_draft_approve},
      {"POST", "/api/drafts/{draft_id}/discard", Body::none, &post_draft_discard},
  };
}

}  // namespace pemble
