#include <algorithm>
#include <array>

#include "report/indicator_passes.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {
namespace {

struct Platform {
  std::string_view word;      // as it appears before a handle, lower case
  std::string_view platform;  // "" for LINE: its IDs are their own kind
};

constexpr std::array<Platform, 22> PLATFORMS{{
    {"line", ""},
    {"ライン", ""},
    {"賴", ""},
    {"id", ""},
    {"telegram", "telegram"},
    {"tg", "telegram"},
    {"飛機", "telegram"},
    {"飞机", "telegram"},
    {"テレグラム", "telegram"},
    {"whatsapp", "whatsapp"},
    {"wechat", "wechat"},
    {"微信", "wechat"},
    {"weixin", "wechat"},
    {"signal", "signal"},
    {"instagram", "instagram"},
    {"ig", "instagram"},
    {"kakaotalk", "kakaotalk"},
    {"kakao", "kakaotalk"},
    {"skype", "skype"},
    {"facebook", "facebook"},
    {"fb", "facebook"},
    {"インスタ", "instagram"},
}};

std::string_view platform_of(std::string_view keyword) {
  const std::string word = ascii_lower(keyword);
  for (const auto& p : PLATFORMS) {
    if (word.rfind(p.word, 0) == 0) return p.platform;
  }
  return "";
}

bool has_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool has_mark(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '_' || c == '.'; });
}

}  // namespace

void find_handle_indicators(ScanText& text, std::vector<Indicator>& found) {
  // A platform word, then a strong separator (":", "ID", "@", "是", "は") or a weak one (a space,
  // "is"), then the handle. After a weak one the handle must carry a digit, "_" or "." so that "my
  // LINE is busy" names nobody.
  static const Regex named(
      R"((?<![A-Za-z])(line|ライン|賴|加我|telegram|tg|飛機|飞机|テレグラム|whatsapp|wechat|微信|weixin|signal|instagram|ig|インスタ|kakaotalk|kakao|skype|facebook|fb)(?![A-Za-z])((?:\s*(?:好友|帳號|账号|アカウント|賴|line))?\s*(?:id|ＩＤ)?\s*(?:是|為|为|は|:|=|→|->|is|：)?\s*(?:@\s*)?)([A-Za-z0-9][A-Za-z0-9._\-]{2,29})(?![A-Za-z0-9@]))",
      RegexOptions{.caseless = true});
  static const Regex bare_id(
      R"((?<![A-Za-z0-9])(id)\s*(:|：|是|は)\s*(@?)([A-Za-z0-9][A-Za-z0-9._\-]{2,29})(?![A-Za-z0-9@]))",
      RegexOptions{.caseless = true});
  static const Regex at_handle(
      R"((?<![A-Za-z0-9._%+\-@])@([A-Za-z0-9][A-Za-z0-9._\-]{3,29})(?![A-Za-z0-9@]))");
  static const Regex strong(R"(id|ＩＤ|[:：=@是為为は→]|->)", RegexOptions{.caseless = true});

  auto add = [&](const RegexMatch& m, std::string_view platform, std::string handle) {
    while (!handle.empty() && (handle.back() == '.' || handle.back() == '-')) handle.pop_back();
    if (handle.size() < 3 || !has_letter(handle)) return;
    const std::string value = ascii_lower(handle);
    if (platform.empty()) {
      add_indicator(found, INDICATOR_LINE_ID, value, text.raw(m.begin, m.end));
    } else {
      add_indicator(found, INDICATOR_MESSENGER_HANDLE, std::string(platform) + ":" + value,
                    text.raw(m.begin, m.end));
    }
    text.claim(m.begin, m.end);
  };

  for (const RegexMatch& m : named.find_all(text.text())) {
    const std::string& separator = *m.groups[2];
    const std::string& handle = *m.groups[3];
    if (!strong.contains(separator) && !has_mark(handle)) continue;
    const std::string keyword = *m.groups[1];
    add(m, keyword == "加我" ? std::string_view() : platform_of(keyword), handle);
  }
  for (const RegexMatch& m : bare_id.find_all(text.text())) add(m, "", *m.groups[4]);
  // A bare "@handle" in a LINE chat is most often a LINE official account ID.
  for (const RegexMatch& m : at_handle.find_all(text.text())) {
    const std::string& handle = *m.groups[1];
    if (has_mark(handle) || handle.size() >= 6) add(m, "", handle);
  }
}

}  // namespace pemble
