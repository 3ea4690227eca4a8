#pragma once

#include <string>

#include "support/json.h"

namespace pemble {

class MonitorControl;
class PersonaValidator;
class Repository;

// The whole-state object: "version" 1, "monitoringEnabled", "settings", "basePersonas", "targets",
// "customPersonas", "customWeapons". Read on one connection.
Json whole_state_object(Repository& repository, MonitorControl* monitor);

// Makes the stored state equal to a whole-state body and gives the whole-state object read
// afterwards.
// 1. Checks: every member is validated (ValidationError listing every offending field, nothing
//    reviewed), then each custom persona that is new or whose text changed is reviewed.
// 2. One outer connect scope, committed once: settings, custom items, targets (created, updated,
// ended
//    or revived), then the targets and custom items that were not sent are deleted. Any failure
//    rolls all of it back.
// 3. The whole-state object.
Json replace_whole_state(Repository& repository, MonitorControl* monitor,
                         PersonaValidator* validator, const Json& body);

// {"target": target object, "messages": every message oldest first, snake_case rows}.
// NotFoundError "target_not_found" when there is no such target.
Json export_target(Repository& repository, const std::string& target_id);

}  // namespace pemble
