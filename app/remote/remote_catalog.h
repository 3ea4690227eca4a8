#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "support/errors.h"
#include "support/http_client.h"
#include "support/json.h"

namespace pemble {

class Repository;

// The first rule of the catalog payload that a body breaks, named by its reason code
// (for example "catalog_payload_invalid", "ageGroup_invalid", "name_ja_invalid").
class RemoteCatalogError : public std::runtime_error, public NamedError {
 public:
  explicit RemoteCatalogError(const std::string& code) : std::runtime_error(code), code_(code) {}
  const std::string& code() const noexcept { return code_; }
  const char* kind_name() const noexcept override { return "RemoteCatalogError"; }

 private:
  std::string code_;
};

// A catalog that passed every rule: its personas' texts trimmed, in payload order.
struct RemoteCatalog {
  std::string system_prompt_template;  // exactly as received
  std::vector<BasePersonaValues> base_personas;
};

// Validates the whole payload in its fixed order and stops at the first broken rule.
// Throws RemoteCatalogError with that rule's code.
RemoteCatalog parse_remote_catalog(const Json& payload);

// Fetches the maker's catalog and, only when all of it is valid, replaces the stored template and the
// whole base persona list in one transaction. True when the catalog was stored; false on any failure
// (nothing is stored then). Never throws, never logs.
bool sync_remote_catalog(Repository& repository, std::string_view url, std::shared_ptr<HttpClient> client = nullptr,
                         std::chrono::milliseconds timeout = std::chrono::seconds(8));

}  // namespace pemble
