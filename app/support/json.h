#pragma once

#include <nlohmann/json.hpp>

namespace pemble {

// JSON at the boundaries (HTTP, logs, remote payloads, model requests) keeps its members in order.
using Json = nlohmann::ordered_json;

}  // namespace pemble
