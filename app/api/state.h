#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/payloads.h"
#include "storage/records.h"
#include "support/json.h"

namespace pemble {

class MonitorControl;
class PersonaValidator;
class Repository;

// One custom persona or tactic of a whole-state body, under the id the client chose.
struct WholeStateCustomItem {
  std::string id;
  CustomItemPayload payload;
};

// One target of a whole-state body; `ended` when its "status" is exactly "ended".
struct WholeStateTarget {
  std::string id;
  TargetPayload payload;
  bool ended = false;
};

// A whole-state body that passed its checks.
struct WholeStatePayload {
  SettingsPayload settings;
  std::vector<WholeStateCustomItem> custom_personas;
  std::vector<WholeStateCustomItem> custom_weapons;
  std::vector<WholeStateTarget> targets;
};

// The checks of a whole-state body, before anything is read or written: every member is validated
// and ValidationError lists every offending field.
WholeStatePayload check_whole_state_payload(const Json& body);

// The JSON text of the base persona list, kept from one state read to the next while the stored list
// stays the same: the catalog changes only when it is replaced, yet it is nine tenths of every
// whole-state answer. Safe to use from many threads.
class BasePersonaListText {
 public:
  std::shared_ptr<const std::string> text(const std::vector<BasePersona>& personas);

 private:
  std::mutex mutex_;
  std::vector<BasePersona> personas_;
  std::shared_ptr<const std::string> text_;
};

// The whole-state object as the API sends it, JSON text: "version" 1, "monitoringEnabled",
// "monitorLastFailure", "settings", "providers" (the rows the settings page offers),
// "basePersonas" (its text from `base_personas`), "targets", "customPersonas", "customWeapons".
// Read on one connection.
std::string whole_state_text(Repository& repository, MonitorControl* monitor,
                             BasePersonaListText& base_personas, const Providers& providers);

// Makes the stored state equal to a whole-state body and gives the whole-state object read
// afterwards.
// 1. Checks: every member is validated (ValidationError listing every offending field, nothing
//    reviewed), then each custom persona that is new or whose text changed is reviewed.
// 2. One outer connect scope, committed once: settings, custom items, targets (created, updated,
// ended
//    or revived), then the targets and custom items that were not sent are deleted. Any failure
//    rolls all of it back.
// 3. The whole-state object's text.
std::string replace_whole_state(Repository& repository, MonitorControl* monitor,
                                PersonaValidator* validator, BasePersonaListText& base_personas,
                                const Providers& providers, const Json& body);

// {"target": target object, "messages": every message oldest first, snake_case rows}.
// NotFoundError "target_not_found" when there is no such target.
Json export_target(Repository& repository, const std::string& target_id);

}  // namespace pemble
