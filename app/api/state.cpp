#include "api/state.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "api/catalog_objects.h"
#include "api/payloads.h"
#include "api/wire.h"
#include "engine/monitor.h"
#include "engine/persona_validator.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

using CustomEntry = WholeStateCustomItem;
using TargetEntry = WholeStateTarget;

// An item's "id" in its text form: a string as it is, a number as its decimal text. Empty and other
// types are refused: the client names new items, so an id must say which item it is.
std::optional<std::string> item_id(const Json& item, const JsonPath& at,
                                   std::vector<ValidationIssue>& issues) {
  Json loc = Json::array();
  for (const Json& part : at) loc.push_back(part);
  loc.push_back("id");
  const auto it = item.find("id");
  if (it == item.end()) {
    issues.push_back({loc, "Field required", "missing"});
    return std::nullopt;
  }
  if (it->is_string()) {
    std::string id = it->get<std::string>();
    if (id.empty()) {
      issues.push_back({loc, "String should have at least 1 character", "string_too_short"});
      return std::nullopt;
    }
    return id;
  }
  if (it->is_number()) return it->dump();
  issues.push_back({loc, "Input should be a valid string", "string_type"});
  return std::nullopt;
}

// The list under `member` (an empty list when it is missing), each element as an object to check.
const Json* list_member(const Json& body, const char* member,
                        std::vector<ValidationIssue>& issues) {
  static const Json EMPTY = Json::array();
  const auto it = body.find(member);
  if (it == body.end()) return &EMPTY;
  if (!it->is_array()) {
    issues.push_back({Json::array({"body", member}), "Input should be a valid list", "list_type"});
    return nullptr;
  }
  return &*it;
}

std::vector<CustomEntry> check_custom_items(const Json& body, const char* member,
                                            std::vector<ValidationIssue>& issues) {
  std::vector<CustomEntry> entries;
  const Json* list = list_member(body, member, issues);
  if (!list) return entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& item = (*list)[i];
    const JsonPath at = {"body", member, i};
    auto payload = check_custom_item_payload(item, at, issues);
    if (!item.is_object()) continue;
    auto id = item_id(item, at, issues);
    if (payload && id) entries.push_back({std::move(*id), std::move(*payload)});
  }
  return entries;
}

std::vector<TargetEntry> check_targets(const Json& body, std::vector<ValidationIssue>& issues) {
  std::vector<TargetEntry> entries;
  const Json* list = list_member(body, "targets", issues);
  if (!list) return entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& item = (*list)[i];
    const JsonPath at = {"body", "targets", i};
    auto payload = check_target_payload(item, at, issues);
    if (!item.is_object()) continue;
    auto id = item_id(item, at, issues);
    const auto status = item.find("status");
    const bool ended = status != item.end() && status->is_string() &&
                       find_word<TargetStatus>(status->get<std::string>()) == TargetStatus::ended;
    if (payload && id) entries.push_back({std::move(*id), std::move(*payload), ended});
  }
  return entries;
}

Json custom_list(const std::vector<CustomItem>& items) {
  Json list = Json::array();
  for (const CustomItem& item : items) list.push_back(custom_for_api(item));
  return list;
}

struct StateReads {
  bool monitoring = false;
  Json last_failure;  // the monitor's lasting failure, or null
  Settings settings;
  std::vector<BasePersona> base_personas;
  std::vector<Target> targets;
  std::vector<CustomItem> personas;
  std::vector<CustomItem> weapons;
};

StateReads read_state(Repository& repository, MonitorControl* monitor) {
  StateReads reads;
  // One connection for the reads instead of one each.
  auto scope = repository.database().connect();
  if (monitor) {
    const MonitorSnapshot snapshot = monitor->snapshot();
    reads.monitoring = snapshot.enabled;
    if (snapshot.last_failure) reads.last_failure = monitor_failure_for_api(*snapshot.last_failure);
  }
  reads.settings = repository.get_settings();
  reads.base_personas = repository.list_base_personas();
  reads.targets = repository.list_targets();
  reads.personas = repository.list_custom_items(ItemKind::persona);
  reads.weapons = repository.list_custom_items(ItemKind::weapon);
  scope.commit();
  return reads;
}

Json base_persona_list(const std::vector<BasePersona>& personas) {
  Json list = Json::array();
  for (const BasePersona& persona : personas) list.push_back(base_persona_object(persona));
  return list;
}

Json target_list(const std::vector<Target>& targets) {
  Json list = Json::array();
  for (const Target& target : targets) list.push_back(target_for_api(target));
  return list;
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::shared_ptr<const std::string> BasePersonaListText::text(
    const std::vector<BasePersona>& personas) {
  {
    std::lock_guard lock(mutex_);
    if (text_ && personas == personas_) return text_;
  }
  auto text = std::make_shared<const std::string>(json_text(base_persona_list(personas)));
  std::lock_guard lock(mutex_);
  personas_ = personas;
  text_ = text;
  return text;
}

std::string whole_state_text(Repository& repository, MonitorControl* monitor,
                             BasePersonaListText& personas, const Providers& providers) {
  StateReads reads = read_state(repository, monitor);
  const std::shared_ptr<const std::string> bases = personas.text(reads.base_personas);
  // Each member written as dump() writes it.
  std::string out = "{\"version\":1,\"monitoringEnabled\":";
  out += reads.monitoring ? "true" : "false";
  out += ",\"monitorLastFailure\":" + json_text(reads.last_failure);
  out += ",\"settings\":" + json_text(settings_for_api(reads.settings));
  out += ",\"providers\":" + json_text(providers_for_api(providers));
  out += ",\"basePersonas\":";
  out += *bases;
  out += ",\"baseWeapons\":" + json_text(base_weapons_for_api());
  out += ",\"targets\":" + json_text(target_list(reads.targets));
  out += ",\"customPersonas\":" + json_text(custom_list(reads.personas));
  out += ",\"customWeapons\":" + json_text(custom_list(reads.weapons));
  out += '}';
  return out;
}

WholeStatePayload check_whole_state_payload(const Json& body) {
  std::vector<ValidationIssue> issues;
  // "settings" is read where it stands (an empty object when missing), never copied.
  static const Json NO_SETTINGS = Json::object();
  const auto settings_member = body.find("settings");
  const Json& settings_json = settings_member == body.end() ? NO_SETTINGS : *settings_member;
  auto settings = check_settings_payload(settings_json, {"body", "settings"}, issues);
  std::vector<CustomEntry> personas = check_custom_items(body, "customPersonas", issues);
  std::vector<CustomEntry> weapons = check_custom_items(body, "customWeapons", issues);
  std::vector<TargetEntry> targets = check_targets(body, issues);
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return WholeStatePayload{std::move(*settings), std::move(personas), std::move(weapons),
                           std::move(targets)};
}

std::string replace_whole_state(Repository& repository, MonitorControl* monitor,
                                PersonaValidator* validator, BasePersonaListText& base_personas,
                                const Providers& providers, const Json& body) {
  // Phase 1: checks before anything is written. Every member is validated first, so a broken body
  // costs no persona review.
  const WholeStatePayload payload = check_whole_state_payload(body);
  const SettingsPayload* settings_payload = &payload.settings;
  const std::vector<CustomEntry>& personas = payload.custom_personas;
  const std::vector<CustomEntry>& weapons = payload.custom_weapons;
  const std::vector<TargetEntry>& targets = payload.targets;

  // A key left out, or the mask sent back, stands for the stored key; the review uses the settings
  // being saved.
  const Settings stored = repository.get_settings();
  SettingsValues settings_values = settings_payload->values();
  settings_values.openai_api_key = resolve_api_key(*settings_payload, stored.openai_api_key);
  settings_values.compatible_api_key =
      resolve_compatible_api_key(*settings_payload, stored.compatible_api_key);
  const Settings settings = overlay_settings(stored, settings_values);

  if (validator) {
    std::map<std::string, std::string> stored_texts;
    for (const CustomItem& item : repository.list_custom_items(ItemKind::persona))
      stored_texts[item.id] = item.text;
    for (const CustomEntry& entry : personas) {
      const auto stored = stored_texts.find(entry.id);
      if (stored == stored_texts.end() || stored->second != entry.payload.text) {
        validator->validate_persona(entry.payload.text, settings);
      }
    }
  }

  // Phase 2: one outer scope, so every call below shares one connection and one transaction,
  // committed once at the end and rolled back entirely when any step throws.
  {
    auto scope = repository.database().connect();
    repository.update_settings(settings_values);

    for (const CustomEntry& entry : personas)
      repository.save_custom_item(ItemKind::persona, entry.payload.values(), entry.id);
    for (const CustomEntry& entry : weapons)
      repository.save_custom_item(ItemKind::weapon, entry.payload.values(), entry.id);

    std::map<std::string, TargetStatus> stored_status;
    for (const Target& target : repository.list_targets()) stored_status[target.id] = target.status;

    std::set<std::string> sent_targets;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const TargetEntry& entry = targets[i];
      const auto stored = stored_status.find(entry.id);
      if (stored != stored_status.end()) {
        // A stored target sent twice is simply updated twice, the later item winning.
        repository.update_target(entry.id, entry.payload.values());
      } else {
        // A new id sent twice would create one target twice: a client error, and it undoes the
        // whole request. Every item passed its checks, so i is also its place in the list.
        if (sent_targets.contains(entry.id)) {
          throw ValidationError({{Json::array({"body", "targets", i, "id"}),
                                  "Value error, duplicate target id", "value_error"}});
        }
        validate_new_target_name(entry.payload.name);
        TargetValues values = entry.payload.values();
        values.id = entry.id;
        repository.create_target(values);
      }
      sent_targets.insert(entry.id);
      if (entry.ended) {
        repository.end_target(entry.id);
      } else if (stored != stored_status.end() && stored->second == TargetStatus::ended) {
        repository.revive_target(entry.id);
      }
    }
    for (const auto& [id, status] : stored_status) {
      if (!sent_targets.contains(id)) repository.delete_target(id);
    }

    // Custom items go last, so a target may leave an item and that item be deleted in one request.
    const std::pair<ItemKind, const std::vector<CustomEntry>*> kinds[] = {
        {ItemKind::persona, &personas}, {ItemKind::weapon, &weapons}};
    for (const auto& [kind, entries] : kinds) {
      std::set<std::string> sent;
      for (const CustomEntry& entry : *entries) sent.insert(entry.id);
      for (const CustomItem& item : repository.list_custom_items(kind)) {
        if (!sent.contains(item.id)) repository.delete_custom_item(kind, item.id);
      }
    }
    scope.commit();
  }

  // Phase 3.
  return whole_state_text(repository, monitor, base_personas, providers);
}

Json export_target(Repository& repository, const std::string& target_id) {
  const Target target = repository.get_target(target_id);
  Json messages = Json::array();
  for (const Message& message : repository.list_messages(target_id))
    messages.push_back(message_for_export(message));
  Json drafts = Json::array();
  for (const ReplyDraft& draft : repository.list_target_drafts(target_id))
    drafts.push_back(draft_for_export(draft));
  return Json{{"target", target_for_api(target)},
              {"messages", std::move(messages)},
              {"drafts", std::move(drafts)}};
}

}  // namespace pemble
