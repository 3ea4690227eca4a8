#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor_status.h"
#include "storage/records.h"

namespace pemble {

class Repository;

// The values of the settings' ai_provider.
inline constexpr const char* PROVIDER_HOSTED = "pemble";
inline constexpr const char* PROVIDER_OPENAI = "openai";
inline constexpr const char* PROVIDER_COMPATIBLE = "compatible";

inline constexpr const char* TOLVA_MODEL = "tolva-2.0-flash";

// Where a request goes: the provider's base URL, its key (empty: none is sent) and the model.
struct ProviderSelection {
  std::string base_url;
  std::string api_key;
  std::string model;
};

// One way to reach a reply model. The settings page shows a row's own settings only.
struct ProviderRow {
  const char* id;
  // Offered only when the build carries the hosted model's key.
  bool hosted;
  // The settings the user fills for this row.
  bool takes_base_url;
  bool takes_key;
  bool takes_model;
  // Without a key the row cannot work (a compatible server may need none).
  bool needs_key;
  // Where its requests go, from the settings and the build's hosted key.
  ProviderSelection (*select)(const Settings& settings, const std::string& hosted_key);
};

// Every provider, in the order the settings page lists them: the hosted model, the user's own
// OpenAI account, any OpenAI-compatible server (a local one on 127.0.0.1 included).
std::span<const ProviderRow> provider_rows();

// Why a start would be refused for the provider the settings select: the monitor's status and
// message codes.
struct AiStartRefusal {
  MonitorStatus status;
  std::string message;
  bool operator==(const AiStartRefusal&) const = default;
};

// Answers whether a server answers at all at a base URL (any HTTP answer counts); false when
// nothing listens there or it cannot be reached in time.
using ServerProbe = std::function<bool(const std::string& base_url, const std::string& api_key)>;
// The real probe: GET {base_url}/models with a 3-second limit.
bool probe_server(const std::string& base_url, const std::string& api_key);

// The providers this build offers, and the settings' way to one of them.
class Providers {
 public:
  explicit Providers(std::string hosted_key = {});

  // The rows this build offers: the hosted one only with its key.
  std::vector<const ProviderRow*> offered() const;
  // The offered row with this id, or null.
  const ProviderRow* find_offered(std::string_view id) const;
  // What a new database uses: the first offered row.
  const ProviderRow& first_offered() const;
  // The row the settings select: "openai", "compatible", and every other value the hosted model.
  static const ProviderRow& chosen(const Settings& settings);

  // Where a request for these settings goes. Throws AiError "AI credential is not configured" for
  // a row whose key is missing, and "AI server is not configured" for a compatible server without
  // its address or model.
  ProviderSelection select(const Settings& settings) const;

  // Why Start is refused for these settings (nullopt: it may start): a missing credential, a
  // compatible server not set up or not answering (asked through `probe`).
  std::optional<AiStartRefusal> start_refusal(const Settings& settings,
                                              const ServerProbe& probe) const;

 private:
  std::string hosted_key_;
};

// Settings whose provider this build does not offer (a new database's hosted model in a build
// without its key) take the first offered row instead, so that the settings page shows a row that
// can work.
void settle_provider(Repository& repository, const Providers& providers);

}  // namespace pemble
