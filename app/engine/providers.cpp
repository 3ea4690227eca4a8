#include "engine/providers.h"

#include <array>
#include <utility>

#include "base/config.h"
#include "engine/reply.h"
#include "storage/repositories.h"
#include "support/http_client.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr std::chrono::milliseconds PROBE_TIMEOUT{3000};

ProviderSelection hosted_selection(const Settings&, const std::string& hosted_key) {
  return {config().TOLVA_BASE_URL, trim(hosted_key), TOLVA_MODEL};
}

ProviderSelection openai_selection(const Settings& settings, const std::string&) {
  // A settings record without a model (the empty text) falls back to the default model.
  return {config().OPENAI_BASE_URL, trim(settings.openai_api_key),
          settings.openai_model.empty() ? DEFAULT_OPENAI_MODEL : trim(settings.openai_model)};
}

ProviderSelection compatible_selection(const Settings& settings, const std::string&) {
  return {trim(settings.compatible_base_url), trim(settings.compatible_api_key),
          trim(settings.compatible_model)};
}

// clang-format off
constexpr std::array<ProviderRow, 3> ROWS = {{
    //  id                   hosted base_url key    model  needs_key
    {PROVIDER_HOSTED,     true,  false, false, false, true,  &hosted_selection},
    {PROVIDER_OPENAI,     false, false, true,  true,  true,  &openai_selection},
    {PROVIDER_COMPATIBLE, false, true,  true,  true,  false, &compatible_selection},
}};
// clang-format on

const ProviderRow& row_named(std::string_view id) {
  for (const ProviderRow& row : ROWS) {
    if (id == row.id) return row;
  }
  return ROWS[0];
}

}  // namespace

std::span<const ProviderRow> provider_rows() { return ROWS; }

bool probe_server(const std::string& base_url, const std::string& api_key) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  HttpRequest request;
  request.url = url + "/models";
  request.timeout = PROBE_TIMEOUT;
  if (!api_key.empty()) request.headers = {{"Authorization", "Bearer " + api_key}};
  try {
    make_curl_http_client()->send(request);
    return true;
  } catch (const HttpError&) {
    return false;
  }
}

Providers::Providers(std::string hosted_key) : hosted_key_(trim(hosted_key)) {}

std::vector<const ProviderRow*> Providers::offered() const {
  std::vector<const ProviderRow*> rows;
  for (const ProviderRow& row : ROWS) {
    if (!row.hosted || !hosted_key_.empty()) rows.push_back(&row);
  }
  return rows;
}

const ProviderRow* Providers::find_offered(std::string_view id) const {
  for (const ProviderRow* row : offered()) {
    if (id == row->id) return row;
  }
  return nullptr;
}

const ProviderRow& Providers::first_offered() const { return *offered().front(); }

const ProviderRow& Providers::chosen(const Settings& settings) {
  return row_named(settings.ai_provider);
}

ProviderSelection Providers::select(const Settings& settings) const {
  const ProviderRow& row = chosen(settings);
  ProviderSelection selection = row.select(settings, hosted_key_);
  if (row.takes_base_url && (selection.base_url.empty() || selection.model.empty()))
    throw AiError("AI server is not configured");
  if (row.needs_key && selection.api_key.empty())
    throw AiError("AI credential is not configured");
  return selection;
}

std::optional<AiStartRefusal> Providers::start_refusal(const Settings& settings,
                                                       const ServerProbe& probe) const {
  const ProviderRow& row = chosen(settings);
  const ProviderSelection selection = row.select(settings, hosted_key_);
  if (row.takes_base_url) {
    if (selection.base_url.empty() || selection.model.empty())
      return AiStartRefusal{MonitorStatus::ai_server_required, "ai_server_not_set"};
    if (probe && !probe(selection.base_url, selection.api_key))
      return AiStartRefusal{MonitorStatus::ai_server_required, "ai_server_unreachable"};
    return std::nullopt;
  }
  if (!row.needs_key || !selection.api_key.empty()) return std::nullopt;
  // The hosted model chosen in a build without its key: another row has to be chosen.
  if (row.hosted)
    return AiStartRefusal{MonitorStatus::ai_credential_required, "hosted_model_unavailable"};
  return AiStartRefusal{MonitorStatus::ai_credential_required, "ai_credential_missing"};
}

void settle_provider(Repository& repository, const Providers& providers) {
  const Settings settings = repository.get_settings();
  if (providers.find_offered(settings.ai_provider)) return;
  repository.update_settings({.ai_provider = std::string(providers.first_offered().id)});
}

}  // namespace pemble
