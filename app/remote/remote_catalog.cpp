/*
 * Downloads a catalog of personas with a prompt template, validates it and hands it to the
 * repository. The checks report a broken rule by throwing a RemoteCatalogError through reject, so
 * the parsing code needs no error returns. sync_remote_catalog catches this along with every other
 * exception and turns it into false. Storage is touched only after parsing has returned a complete
 * catalog.
 */
#include "remote/remote_catalog.h"

#include <algorithm>
#include <array>

#include "base/config.h"
#include "storage/repositories.h"
#include "support/text.h"

namespace pemble {

namespace {

// The order matters: localized_texts fills its result by this index, and parse_persona reads 0, 1
// and 2 as Chinese, English and Japanese.
constexpr std::array<const char*, 3> REQUIRED_LOCALES = {"zh-TW", "en", "ja"};
constexpr std::array<std::string_view, 4> AGE_GROUPS = {"20-35", "35-50", "50-65", "65+"};

// Being [[noreturn]], it lets callers use an iterator right after the check that rejects a bad
// one.
[[noreturn]] void reject(const std::string& code) { throw RemoteCatalogError(code); }

// The member's text trimmed; the member's code when it is missing, not text or blank.
std::string required_text(const Json& object, const std::string& member, const std::string& code) {
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string()) reject(code);
  std::string value = trim(it->get_ref<const std::string&>());
  if (value.empty()) reject(code);
  return value;
}

// The "zh-TW", "en" and "ja" texts of a localised member, in that order.
std::array<std::string, 3> localized_texts(const Json& persona, const std::string& member) {
  const auto it = persona.find(member);
  if (it == persona.end() || !it->is_object()) reject(member + "_invalid");
  std::array<std::string, 3> texts;
  for (std::size_t i = 0; i < REQUIRED_LOCALES.size(); ++i) {
    // The code is built from member and locale, so a blank Chinese text in "content" gives
    // "content_zh-TW_invalid".
    texts[i] = required_text(*it, REQUIRED_LOCALES[i], member + "_" + REQUIRED_LOCALES[i] + "_invalid");
  }
  return texts;
}

// The order of the checks decides which code is reported when several members are bad, so moving
// one changes the outcome: a persona lacking both "id" and "image" yields "id_invalid".
BasePersonaValues parse_persona(const Json& persona) {
  if (!persona.is_object()) reject("base_persona_invalid");
  BasePersonaValues parsed;
  parsed.id = required_text(persona, "id", "id_invalid");
  std::string age_group = required_text(persona, "ageGroup", "ageGroup_invalid");
  // Compares the trimmed text exactly: " 65+ " is accepted, "65 +" is not.
  if (std::find(AGE_GROUPS.begin(), AGE_GROUPS.end(), age_group) == AGE_GROUPS.end()) {
    reject("base_persona_age_group_invalid");
  }
  parsed.age_group = std::move(age_group);
  parsed.gender = required_text(persona, "gender", "gender_invalid");
  const auto names = localized_texts(persona, "name");
  parsed.name_zh_tw = names[0];
  parsed.name_en = names[1];
  parsed.name_ja = names[2];
  const auto contents = localized_texts(persona, "content");
  parsed.content_zh_tw = contents[0];
  parsed.content_en = contents[1];
  parsed.content_ja = contents[2];
  parsed.image = required_text(persona, "image", "image_invalid");
  // The gender's value is the last rule of a persona, after every presence rule.
  if (parsed.gender != "male" && parsed.gender != "female") reject("base_persona_gender_invalid");
  return parsed;
}

}  // namespace

RemoteCatalog parse_remote_catalog(const Json& payload) {
  if (!payload.is_object()) reject("catalog_payload_invalid");

  const auto template_it = payload.find("systemPromptTemplate");
  if (template_it == payload.end() || !template_it->is_string()) reject("system_prompt_template_invalid");
  const std::string& prompt_template = template_it->get_ref<const std::string&>();
  // Both placeholders must occur somewhere in the template, in either order; a missing one gives
  // the same code as a template that is not text.
  if (prompt_template.find("{persona_text}") == std::string::npos ||
      prompt_template.find("{total_messages}") == std::string::npos) {
    reject("system_prompt_template_invalid");
  }

  const auto personas_it = payload.find("basePersonas");
  if (personas_it == payload.end() || !personas_it->is_array() || personas_it->empty()) {
    reject("base_personas_invalid");
  }

  RemoteCatalog catalog;
  catalog.system_prompt_template = prompt_template;
  // A single bad persona throws out of the loop and discards the local catalog, so no partial list
  // reaches the caller.
  for (const Json& persona : *personas_it) catalog.base_personas.push_back(parse_persona(persona));
  return catalog;
}

bool sync_remote_catalog(Repository& repository, std::string_view url, std::shared_ptr<HttpClient> client,
                         std::chrono::milliseconds timeout) {
  try {
    // A blank URL ends the sync before a client is made or a request is sent.
    const std::string endpoint = trim(url);
    if (endpoint.empty()) return false;
    if (!client) client = make_curl_http_client();

    HttpRequest request;
    request.method = "GET";
    request.url = endpoint;
    request.timeout = timeout;
    request.headers = {
        {"User-Agent", std::string("PembleApp/") + APP_VERSION},
        {"X-Pemble-App", "desktop"},
        {"X-Pemble-App-Version", APP_VERSION},
        {"X-Pemble-App-Token", config().PEMBLE_APP_TOKEN},
    };
    const HttpResponse response = client->send(request);
    if (response.status >= 400) return false;

    // Parsing and validation both finish before the repository call below, so a throw here leaves
    // the stored catalog alone.
    const RemoteCatalog catalog = parse_remote_catalog(Json::parse(response.body));
    repository.replace_remote_catalog(catalog.system_prompt_template, catalog.base_personas);
    return true;
  } catch (...) {
    // Connection, time-out, status, JSON, validation or storage: the stored catalog stays as it was.
    return false;
  }
}

}  // namespace pemble
