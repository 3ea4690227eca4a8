/*
 * Reduces whatever names the user's language to one of three tags. detected_locale takes the
 * system's locale name, or else the first non-empty environment variable; both routes reach
 * normalize_locale through preferred_locale, where a non-empty preferred-languages list overrides
 * the identifier found. Unrecognised or absent identifiers become "en".
 */
#include "platform/locale.h"

#include "platform/system.h"
#include "support/text.h"

namespace pemble {

std::string normalize_locale(std::optional<std::string_view> identifier) {
  std::string text(identifier.value_or(""));
  for (char& ch : text) {
    if (ch == '_') ch = '-';
  }
  text = ascii_lower(text);
  auto starts = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
  // "zh_Hant_HK" arrives as "zh-hant-hk" and matches by prefix; "zh-cn" matches nothing and ends
  // as "en".
  if (text == "zh-tw" || starts("zh-hant") || starts("chinese (traditional)") ||
      starts("chinese-traditional")) {
    return "zh-TW";
  }
  if (text == "ja" || starts("ja-")) return "ja";
  return "en";
}

std::string preferred_locale_from(const std::vector<std::string>& preferred_languages,
                                  std::optional<std::string_view> fallback) {
  if (!preferred_languages.empty()) return normalize_locale(preferred_languages.front());
  return normalize_locale(fallback);
}

std::string preferred_locale(std::optional<std::string_view> fallback) {
  return preferred_locale_from(preferred_languages(), fallback);
}

std::string locale_from_setting(const std::optional<std::string>& setting) {
  std::optional<std::string> language;
  // Without the cut, "zh_TW.UTF-8" would fail the exact "zh-tw" test.
  if (setting && !setting->empty() && *setting != "C" && *setting != "POSIX") {
    // "zh_TW.UTF-8@variant": the language and territory before the codeset and modifier.
    language = setting->substr(0, setting->find_first_of(".@"));
  }
  return preferred_locale(language);
}

std::string detected_locale() {
  if (const auto name = user_default_locale_name()) return preferred_locale(*name);
  // The process's locale setting as the C library would take it from the environment.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = read_process_environment(variable);
    // The first non-empty variable decides, even if it is "C": LC_ALL=C hides LANG=ja_JP.
    if (value && !value->empty()) return locale_from_setting(value);
  }
  return locale_from_setting(std::nullopt);
}

}  // namespace pemble
