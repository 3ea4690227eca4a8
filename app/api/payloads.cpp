/*
 * Turns JSON request bodies into typed payloads, or into a list of issues that says where and why
 * each field failed. parse_object_body makes the text into a JSON object first; the check
 * functions then read it through a FieldReader, which appends to an issue list owned by the
 * caller. The parse functions wrap those checks and throw ValidationError with the whole list,
 * while a caller of a check function can gather the issues of several objects in one list. The
 * resolve functions at the end decide which API key to keep after a payload has passed.
 */
#include "api/payloads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "api/key_mask.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {

namespace {

// Builds the place an issue points to: the path {"body"} with the key "name" gives ["body",
// "name"], and without a key the path alone, for an issue about the whole object.
Json loc_of(const JsonPath& at, std::optional<std::string_view> key = std::nullopt) {
  Json loc = Json::array();
  for (const Json& part : at) loc.push_back(part);
  if (key) loc.push_back(std::string(*key));
  return loc;
}

// Only 1 takes the singular: "1 character", but "0 characters" and "200 characters".
std::string plural(std::int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string literal_message(const std::vector<std::string_view>& choices) {
  std::string out = "Input should be ";
  std::size_t i = 0;
  for (const std::string_view choice : choices) {
    // The separator goes before each choice but the first, and the last one gets " or ": two
    // choices read 'female' or 'male', three read 'a', 'b' or 'c'.
    if (i > 0) out += (i + 1 == choices.size()) ? " or " : ", ";
    out += "'" + std::string(choice) + "'";
    ++i;
  }
  return out;
}

// Reads the fields of one payload object, collecting every issue instead of stopping at the first.
class FieldReader {
 public:
  // Remembers how many issues the list held already, so that passed() judges this object alone
  // even when earlier objects left issues in the same list. The body, the path and the list are
  // kept by reference and must outlive the reader.
  FieldReader(const Json& body, const JsonPath& at, std::vector<ValidationIssue>& issues)
      : body_(body), at_(at), issues_(issues), start_(issues.size()) {
    if (!body_.is_object()) {
      fail(std::nullopt, "Input should be a valid dictionary or object to extract fields from",
           "model_attributes_type");
      is_object_ = false;
    }
  }

  bool passed() const { return issues_.size() == start_; }
  bool is_object() const { return is_object_; }

  void fail(std::optional<std::string_view> key, std::string msg, std::string type) {
    issues_.push_back(ValidationIssue{loc_of(at_, key), std::move(msg), std::move(type)});
  }

  // The member under the wire name, else under the field name; nullptr when neither is present.
  const Json* find(std::string_view wire, std::string_view field, std::string& used) const {
    if (!is_object_) return nullptr;
    // The wire name wins when the body carries both names; the value under the field name is then
    // not looked at.
    for (const std::string_view key : {wire, field}) {
      const auto it = body_.find(std::string(key));
      if (it != body_.end()) {
        used = std::string(key);
        return &*it;
      }
    }
    // With neither name present, a "Field required" issue is reported under the wire name.
    used = std::string(wire);
    return nullptr;
  }

  // Whether the body gives the field under either name.
  bool names(std::string_view wire, std::string_view field) const {
    std::string key;
    return find(wire, field, key) != nullptr;
  }

  // Reads a text field. The result is nullopt after an issue, but also without one when a nullable
  // field is absent or null, so callers look at passed() before they rely on a value. A fallback
  // is returned as it is, without the length checks.
  std::optional<std::string> text(std::string_view wire, std::string_view field,
                                  std::size_t min_length, std::size_t max_length,
                                  std::optional<std::string> fallback, bool nullable = false,
                                  bool* was_null = nullptr) {
    std::string key;
    const Json* value = find(wire, field, key);
    if (!value) {
      if (fallback || nullable) return fallback;
      // A body that is not an object already has its one issue from the constructor; this
      // condition keeps it from also reporting each field as missing.
      if (is_object_) fail(key, "Field required", "missing");
      return std::nullopt;
    }
    if (nullable && value->is_null()) {
      if (was_null) *was_null = true;
      return std::nullopt;
    }
    if (!value->is_string()) {
      fail(key, "Input should be a valid string", "string_type");
      return std::nullopt;
    }
    std::string result = value->get<std::string>();
    // The limits are measured with utf8_length and not with the byte count, so text outside ASCII
    // is not cut short of its allowance.
    const std::size_t length = utf8_length(result);
    if (length < min_length) {
      fail(key,
           "String should have at least " +
               plural(static_cast<std::int64_t>(min_length), "character"),
           "string_too_short");
      return std::nullopt;
    }
    if (length > max_length) {
      fail(key,
           "String should have at most " +
               plural(static_cast<std::int64_t>(max_length), "character"),
           "string_too_long");
      return std::nullopt;
    }
    return result;
  }

  // Reads a field that must equal one of the choices exactly, case included. A value that is not a
  // string gets the same issue as an unknown word, since the message already lists what is
  // accepted.
  std::optional<std::string> literal(std::string_view wire, std::string_view field,
                                     const std::vector<std::string_view>& choices,
                                     std::optional<std::string> fallback) {
    std::string key;
    const Json* value = find(wire, field, key);
    if (!value) {
      if (fallback) return fallback;
      if (is_object_) fail(key, "Field required", "missing");
      return std::nullopt;
    }
    if (value->is_string()) {
      const std::string given = value->get<std::string>();
      for (const std::string_view choice : choices) {
        if (given == choice) return given;
      }
    }
    fail(key, literal_message(choices), "literal_error");
    return std::nullopt;
  }

  // One of a vocabulary's words, offered in the vocabulary's order.
  template <VocabularyEnum E>
  std::optional<E> word(std::string_view wire, std::string_view field, std::optional<E> fallback) {
    // The choices come from the vocabulary itself, so the accepted words and the error message
    // follow any change to it. The fallback travels through literal() as text and is parsed back
    // at the end.
    std::vector<std::string_view> choices;
    for (const auto& entry : vocabulary_of<E>().entries) choices.push_back(entry.text);
    const auto given = literal(wire, field, choices,
                               fallback ? std::optional(to_string(*fallback)) : std::nullopt);
    if (!given) return std::nullopt;
    return parse_word<E>(*given);
  }

  // Reads a required whole number in the range min to max, both included. 3, 3.0 and "3" all give
  // 3; 3.5, true and null are refused, each with an issue that names the reason.
  std::optional<std::int64_t> integer(std::string_view wire, std::string_view field,
                                      std::int64_t min, std::int64_t max) {
    std::string key;
    const Json* value = find(wire, field, key);
    if (!value) {
      if (is_object_) fail(key, "Field required", "missing");
      return std::nullopt;
    }
    std::int64_t number = 0;
    // Ruling these kinds out first leaves text as the only kind of parsed JSON that reaches the
    // last branch, where the value is read as a string.
    if (value->is_boolean() || value->is_null() || value->is_object() || value->is_array()) {
      fail(key, "Input should be a valid integer", "int_type");
      return std::nullopt;
    }
    // is_number_integer is also true for unsigned values, hence the second condition; those need
    // the clamp in the next branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      number = value->get<std::int64_t>();
    } else if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      // A value above the signed maximum is clamped to it instead of wrapping to a negative
      // number, so 18446744073709551615 is reported as too large rather than too small.
      number = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    } else if (value->is_number_float()) {
      const double d = value->get<double>();
      if (!std::isfinite(d)) {
        fail(key, "Input should be a finite number", "finite_number");
        return std::nullopt;
      }
      if (d != std::floor(d)) {
        fail(key, "Input should be a valid integer, got a number with a fractional part",
             "int_from_float");
        return std::nullopt;
      }
      // Converting a double outside the int64 range is undefined in C++. The cut at 9.2e18 lies
      // just inside the limit of about 9.22e18, so the cast sees only values that fit.
      number = d >= 9.2e18    ? std::numeric_limits<std::int64_t>::max()
               : d <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                              : static_cast<std::int64_t>(d);
    } else {
      // Numeric text such as "10" or " 10 " counts as the number.
      const auto parsed = parse_integer_text(trim_ascii(value->get<std::string>()));
      if (!parsed) {
        fail(key, "Input should be a valid integer, unable to parse string as an integer",
             "int_parsing");
        return std::nullopt;
      }
      number = *parsed;
    }
    if (number < min) {
      fail(key, "Input should be greater than or equal to " + std::to_string(min),
           "greater_than_equal");
      return std::nullopt;
    }
    if (number > max) {
      fail(key, "Input should be less than or equal to " + std::to_string(max), "less_than_equal");
      return std::nullopt;
    }
    return number;
  }

  // The fallback covers only an absent field; an explicit null goes on to boolean_value and fails
  // there.
  std::optional<bool> boolean(std::string_view wire, std::string_view field, bool fallback) {
    std::string key;
    const Json* value = find(wire, field, key);
    if (!value) return fallback;
    return boolean_value(*value, key);
  }

  // Accepts true and false, the numbers 0 and 1 (also as 0.0 and 1.0) and a few words in either
  // case. "maybe" gives bool_parsing, while 2, null or an array falls through to bool_type. It
  // takes the value directly, so that parse_reply_toggle can use it on members it walks itself.
  std::optional<bool> boolean_value(const Json& value, const std::string& key) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if (n == 0 || n == 1) return n == 1;
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      if (d == 0.0 || d == 1.0) return d == 1.0;
    } else if (value.is_string()) {
      const std::string t = ascii_lower(value.get<std::string>());
      if (t == "true" || t == "1" || t == "yes" || t == "on" || t == "t" || t == "y") return true;
      if (t == "false" || t == "0" || t == "no" || t == "off" || t == "f" || t == "n") return false;
      fail(key, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
      return std::nullopt;
    }
    fail(key, "Input should be a valid boolean", "bool_type");
    return std::nullopt;
  }

 private:
  // Reads an optional sign and decimal digits. "-12" gives -12 and "1_000" gives 1000, while a
  // sign alone, a decimal point or an underscore as the first or last character gives nullopt.
  static std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '_' && i > 0 && i + 1 < text.size()) continue;
      if (c < '0' || c > '9') return std::nullopt;
      // Saturate: anything this large fails the range rule anyway.
      if (value < std::numeric_limits<std::int64_t>::max() / 10)
        value = value * 10 + (c - '0');
      else
        value = std::numeric_limits<std::int64_t>::max();
    }
    // The negation cannot overflow: value stops at the int64 maximum, and the negative of that
    // still fits.
    return negative ? -value : value;
  }

  const Json& body_;
  const JsonPath& at_;
  std::vector<ValidationIssue>& issues_;
  // The size of the issue list when this reader was made; passed() compares against it.
  std::size_t start_;
  bool is_object_ = true;
};

// Stands for "no upper limit" in text(), as no string can be longer.
constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// True when the JSON text's arrays and objects nest deeper than `limit`; brackets inside strings do
// not count. Only a scan: nothing is built.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the character after a backslash, so an escaped quote does not end the string and
        // an escaped backslash does not hide the quote that does.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Tested right after the increment: with a limit of 2, "[[" passes and the third "[" returns
      // true without reading the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket too many is ignored here, which keeps the unsigned depth from wrapping;
      // the parser judges the syntax later.
      --depth;
    }
  }
  return false;
}

}  // namespace

ValidationError::ValidationError(std::vector<ValidationIssue> issues)
    : std::runtime_error("request body failed validation"), issues_(std::move(issues)) {}

// Gives the issues in the order they were found, as the array that the 422 answer carries under
// "detail".
Json ValidationError::detail() const {
  Json detail = Json::array();
  for (const ValidationIssue& issue : issues_) {
    detail.push_back(Json{{"loc", issue.loc}, {"msg", issue.msg}, {"type", issue.type}});
  }
  return detail;
}

// Fills each absent optional field with its default, for a caller that needs complete settings.
// The values are listed by position, so they must stay in the order of the members of Settings.
Settings SettingsPayload::settings() const {
  return Settings{ai_provider,
                  openai_api_key,
                  openai_model,
                  check_interval_seconds,
                  reply_delay_min_seconds,
                  reply_delay_max_seconds,
                  reply_mode.value_or(ReplyMode::automatic),
                  draft_expiry_minutes.value_or(DEFAULT_DRAFT_EXPIRY_MINUTES),
                  idle_seconds_before_acting.value_or(DEFAULT_IDLE_SECONDS_BEFORE_ACTING),
                  compatible_base_url.value_or(""),
                  compatible_api_key.value_or(""),
                  compatible_model.value_or("")};
}

// Unlike settings(), passes absent optional fields on as absent, so the receiver can still tell
// "not sent" from "sent with the default value".
SettingsValues SettingsPayload::values() const {
  return SettingsValues{ai_provider,
                        openai_api_key,
                        openai_model,
                        check_interval_seconds,
                        reply_delay_min_seconds,
                        reply_delay_max_seconds,
                        reply_mode,
                        draft_expiry_minutes,
                        idle_seconds_before_acting,
                        compatible_base_url,
                        compatible_api_key,
                        compatible_model};
}

TargetValues TargetPayload::values() const {
  TargetValues values;
  values.name = name;
  values.age_group = age_group;
  values.gender = gender;
  values.persona_id = persona_id;
  values.persona_source = persona_source;
  values.weapon_id = weapon_id;
  values.weapon_source = weapon_source;
  values.reply_enabled = reply_enabled;
  return values;
}

CustomItemValues CustomItemPayload::values() const {
  return CustomItemValues{name, text, image_data_url, source_base_id};
}

std::optional<SettingsPayload> check_settings_payload(const Json& body, const JsonPath& at,
                                                      std::vector<ValidationIssue>& issues) {
  FieldReader r(body, at, issues);
  // Without an object there is nothing to read, and the constructor has recorded the issue
  // already.
  if (!r.is_object()) return std::nullopt;
  const auto provider = r.literal("aiProvider", "ai_provider",
                                  {PROVIDER_HOSTED, PROVIDER_OPENAI, PROVIDER_COMPATIBLE},
                                  std::nullopt);
  const auto key = r.text("openAiApiKey", "openai_api_key", 0, NO_LIMIT, std::string());
  const auto model =
      r.text("openAiModel", "openai_model", 1, NO_LIMIT, std::string(DEFAULT_OPENAI_MODEL));
  // The three numbers have no fallback, so a body that leaves one out fails with "Field required".
  const auto interval = r.integer("checkIntervalSeconds", "check_interval_seconds", 1, 3600);
  const auto min_delay = r.integer("replyDelayMinSeconds", "reply_delay_min_seconds", 0, 3600);
  const auto max_delay = r.integer("replyDelayMaxSeconds", "reply_delay_max_seconds", 0, 3600);
  // Asks for presence first because word() without a fallback would report an absent field as
  // missing. An older client may thus leave the field out, but one that sends null or an unknown
  // word gets an issue. The expiry and idle fields below follow the same pattern.
  const bool names_mode = r.names("replyMode", "reply_mode");
  const auto reply_mode =
      names_mode ? r.word<ReplyMode>("replyMode", "reply_mode", std::nullopt) : std::nullopt;
  const bool names_expiry = r.names("draftExpiryMinutes", "draft_expiry_minutes");
  const auto expiry =
      names_expiry ? r.integer("draftExpiryMinutes", "draft_expiry_minutes", 1,
                               MAX_DRAFT_EXPIRY_MINUTES)
                   : std::nullopt;
  const auto idle = r.names("idleSecondsBeforeActing", "idle_seconds_before_acting")
                        ? r.integer("idleSecondsBeforeActing", "idle_seconds_before_acting", 0,
                                    MAX_IDLE_SECONDS_BEFORE_ACTING)
                        : std::nullopt;
  // Keeps absent and empty apart: an absent field gives nullopt, an empty text stays an engaged
  // "". For the compatible key that decides between keeping the stored key and clearing it.
  const auto optional_text = [&](const char* wire, const char* field, std::size_t max) {
    return r.names(wire, field) ? r.text(wire, field, 0, max, std::nullopt) : std::nullopt;
  };
  const auto base_url = optional_text("compatibleBaseUrl", "compatible_base_url", 2000);
  const auto compatible_key = optional_text("compatibleApiKey", "compatible_api_key", NO_LIMIT);
  const auto compatible_model = optional_text("compatibleModel", "compatible_model", 200);
  if (base_url && !base_url->empty()) {
    const auto parsed = parse_url(trim(*base_url));
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") ||
        parsed->host.empty()) {
      std::string key;
      // Called only for the name the client used, so that the issue points at the key that is
      // really in the body.
      r.find("compatibleBaseUrl", "compatible_base_url", key);
      r.fail(key, "Value error, the server's address must be an http or https URL",
             "value_error");
    }
  }

  // Everything below dereferences the optionals of the required fields, which is valid only once
  // no issue has been recorded.
  if (!r.passed()) return std::nullopt;
  // The delay-range rule runs over the whole payload once every field has passed.
  if (*max_delay < *min_delay) {
    r.fail(std::nullopt, std::string("Value error, ") + DELAY_RANGE_MESSAGE, "value_error");
    return std::nullopt;
  }
  // Filled by position, in the order of the struct's members. The seventh value tells whether the
  // body named the OpenAI key at all, since *key is "" both when it was left out and when it was
  // sent empty.
  return SettingsPayload{*provider,
                         *key,
                         *model,
                         *interval,
                         *min_delay,
                         *max_delay,
                         body.contains("openAiApiKey") || body.contains("openai_api_key"),
                         reply_mode,
                         expiry,
                         idle,
                         base_url,
                         compatible_key,
                         compatible_model};
}

std::optional<TargetPayload> check_target_payload(const Json& body, const JsonPath& at,
                                                  std::vector<ValidationIssue>& issues) {
  FieldReader r(body, at, issues);
  if (!r.is_object()) return std::nullopt;
  const auto name = r.text("name", "name", 1, 200, std::nullopt);
  const auto age_group =
      r.literal("ageGroup", "age_group", {"20-35", "35-50", "50-65", "65+"}, std::nullopt);
  const auto gender = r.literal("gender", "gender", {"female", "male"}, std::nullopt);
  const auto persona_id = r.text("personaId", "persona_id", 1, NO_LIMIT, std::nullopt);
  const auto persona_source =
      r.word<CatalogSource>("personaSource", "persona_source", std::nullopt);
  // The weapon fields and the reply switch have fallbacks, so a body without them is valid and
  // leaves replies off; the name, age group, gender and persona fields are required.
  const auto weapon_id =
      r.text("weaponId", "weapon_id", 1, NO_LIMIT, std::string(DEFAULT_WEAPON_ID));
  const auto weapon_source =
      r.word<CatalogSource>("weaponSource", "weapon_source", CatalogSource::base);
  const auto reply_enabled = r.boolean("replyEnabled", "reply_enabled", false);
  if (!r.passed()) return std::nullopt;
  // Reached only after passed(), which means each optional dereferenced here holds a value.
  return TargetPayload{*name,           *age_group, *gender,        *persona_id,
                       *persona_source, *weapon_id, *weapon_source, *reply_enabled};
}

std::optional<CustomItemPayload> check_custom_item_payload(const Json& body, const JsonPath& at,
                                                           std::vector<ValidationIssue>& issues) {
  FieldReader r(body, at, issues);
  if (!r.is_object()) return std::nullopt;
  const auto name = r.text("name", "name", 1, 120, std::nullopt);
  const auto text = r.text("text", "text", 1, 12000, std::nullopt);
  // The last argument makes the field nullable: absent and null both give nullopt without an
  // issue, meaning no picture.
  const auto image = r.text("imageDataUrl", "image_data_url", 0, NO_LIMIT, std::nullopt, true);
  // The issue does not end the function, so a bad source id further down is reported in the same
  // answer.
  if (image && !is_allowed_image_data_url(*image)) {
    std::string key;
    r.find("imageDataUrl", "image_data_url", key);
    r.fail(key,
           "Value error, the picture must be a PNG, JPEG or WebP image as a base64 data URL of at "
           "most 1.5 MiB",
           "value_error");
  }
  const auto source = r.text("sourceBaseId", "source_base_id", 0, NO_LIMIT, std::nullopt, true);
  if (!r.passed()) return std::nullopt;
  return CustomItemPayload{*name, *text, image, source};
}

namespace {

// Runs one of the check functions with a list of its own and turns a missing result into an
// exception. Those functions return nothing only after recording an issue, so the thrown error has
// at least one entry.
template <typename Payload, typename Check>
Payload parse_or_throw(const Json& body, const JsonPath& at, Check check) {
  std::vector<ValidationIssue> issues;
  auto payload = check(body, at, issues);
  if (!payload) throw ValidationError(std::move(issues));
  return std::move(*payload);
}

}  // namespace

SettingsPayload parse_settings_payload(const Json& body, const JsonPath& at) {
  return parse_or_throw<SettingsPayload>(body, at, check_settings_payload);
}

TargetPayload parse_target_payload(const Json& body, const JsonPath& at) {
  return parse_or_throw<TargetPayload>(body, at, check_target_payload);
}

CustomItemPayload parse_custom_item_payload(const Json& body, const JsonPath& at) {
  return parse_or_throw<CustomItemPayload>(body, at, check_custom_item_payload);
}

bool parse_reply_toggle(const Json& body) {
  std::vector<ValidationIssue> issues;
  const JsonPath at = {"body"};
  FieldReader r(body, at, issues);
  if (!r.is_object()) throw ValidationError(std::move(issues));
  bool reply_enabled = false;
  // Checks each member as a boolean, whatever its name, but only "replyEnabled" sets the result.
  // {"replyEnabled": "yes"} gives true, an empty object gives false, and {"other": "abc"} is
  // refused.
  for (const auto& [key, value] : body.items()) {
    const auto flag = r.boolean_value(value, key);
    if (flag && key == "replyEnabled") reply_enabled = *flag;
  }
  if (!r.passed()) throw ValidationError(std::move(issues));
  return reply_enabled;
}

std::int64_t parse_pause_minutes(const Json& body) {
  std::vector<ValidationIssue> issues;
  const JsonPath at = {"body"};
  FieldReader r(body, at, issues);
  // Has to come before the look-up below: contains() is false for an array too, so a body such as
  // [] would otherwise get the default pause.
  if (!r.is_object()) throw ValidationError(std::move(issues));
  if (!body.contains("minutes")) return DEFAULT_PAUSE_MINUTES;
  // A "minutes" that is present must be valid; null or 0 is refused and does not fall back to the
  // default.
  const auto minutes = r.integer("minutes", "minutes", 1, MAX_PAUSE_MINUTES);
  if (!minutes) throw ValidationError(std::move(issues));
  return *minutes;
}

Json parse_object_body(std::string_view body) {
  // Caught before the parser runs, so that a blank body reads as a missing one and not as a syntax
  // error.
  if (trim_ascii(body).empty()) {
    throw ValidationError({ValidationIssue{Json::array({"body"}), "Field required", "missing"}});
  }
  // Runs on the raw text before parsing, so that no tree deeper than the limit is ever built and
  // later recursive work on the value stays bounded.
  if (nests_deeper_than(body, MAX_BODY_NESTING)) {
    throw ValidationError({ValidationIssue{
        Json::array({"body"}),
        "JSON nests deeper than " + std::to_string(MAX_BODY_NESTING) + " levels", "json_too_deep"}});
  }
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::parse_error& error) {
    // The parser's byte position becomes the second part of the location, so the client can see
    // where reading stopped. The handlers for the more specific exception types must stand before
    // the one for Json::exception, their base.
    throw ValidationError(
        {ValidationIssue{Json::array({"body", error.byte}), "JSON decode error", "json_invalid"}});
  } catch (const Json::out_of_range&) {
    // A number beyond the double range, such as 1e309.
    throw ValidationError({ValidationIssue{
        Json::array({"body"}), "JSON decode error: a number is out of range", "json_invalid"}});
  } catch (const Json::exception&) {
    throw ValidationError(
        {ValidationIssue{Json::array({"body"}), "JSON decode error", "json_invalid"}});
  }
  // A text such as 3 or [1] is valid JSON but has no fields to read, so it is refused here, once
  // for all callers.
  if (!parsed.is_object()) {
    throw ValidationError(
        {ValidationIssue{Json::array({"body"}),
                         "Input should be a valid dictionary or object to extract fields from",
                         "model_attributes_type"}});
  }
  return parsed;
}

// Checks the form of the URL only: its size, one of three exact lower-case prefixes and the base64
// alphabet. The picture data itself is not decoded.
bool is_allowed_image_data_url(std::string_view url) {
  if (url.size() > MAX_IMAGE_DATA_URL_BYTES) return false;
  std::string_view data;
  for (const std::string_view prefix :
       {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"}) {
    if (url.starts_with(prefix)) {
      data = url.substr(prefix.size());
      break;
    }
  }
  // data is still empty when no prefix matched, so this one test refuses other media types as well
  // as a URL with nothing after the prefix. Padded base64 comes in groups of four characters.
  if (data.empty() || data.size() % 4 != 0) return false;
  // Up to two "=" at the end are set aside as padding and the rest must be alphabet characters:
  // "QUI=" passes with a padding of 1, while "Q=I=" fails at the inner "=".
  const std::size_t padding = data.ends_with("==") ? 2 : data.ends_with('=') ? 1 : 0;
  return std::all_of(data.begin(), data.end() - static_cast<std::ptrdiff_t>(padding), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

// Turns the flag and the plain text back into an optional, so that key_to_store can tell a key
// left out, which keeps the stored one, from an empty one, which clears it.
std::string resolve_api_key(const SettingsPayload& payload, const std::string& stored) {
  return key_to_store(payload.openai_api_key_given ? std::optional(payload.openai_api_key)
                                                   : std::nullopt,
                      stored);
}

// Needs no flag, because this field is optional in the payload and nullopt already means that it
// was not sent.
std::string resolve_compatible_api_key(const SettingsPayload& payload, const std::string& stored) {
  return key_to_store(payload.compatible_api_key, stored);
}

}  // namespace pemble
