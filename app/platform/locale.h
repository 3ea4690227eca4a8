#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// A locale identifier ("zh_TW", "zh-Hant-TW", "ja-JP", ...) normalised to "zh-TW", "ja" or "en".
std::string normalize_locale(std::optional<std::string_view> identifier);

// The first of the system's preferred languages (macOS), otherwise the fallback, normalised.
std::string preferred_locale(std::optional<std::string_view> fallback);
// preferred_locale's rule over a given preferred-languages list (macOS's "AppleLanguages").
std::string preferred_locale_from(const std::vector<std::string>& preferred_languages,
                                  std::optional<std::string_view> fallback);

// The user's locale normalised to "zh-TW", "ja" or "en": Windows' user default locale name,
// otherwise the language part of the process's locale setting (LC_ALL, LC_MESSAGES, LANG); on macOS
// the preferred-languages list comes first (preferred_locale).
std::string detected_locale();
// detected_locale's rule for a POSIX locale setting such as "zh_TW.UTF-8" (absent: none set).
std::string locale_from_setting(const std::optional<std::string>& setting);

}  // namespace pemble
