/*
 * Finds sums of money in a text and records them as a currency code and a plain number, such as
 * "TWD 50000". Three patterns run in turn: currency before the number, currency after it, and a
 * sum after a word that asks for money. A match's currency word becomes a code, its number, in
 * digits or Han numerals, becomes a double, the multiplier is applied, and the result is
 * formatted, added to the list and claimed in the text.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "report/indicator_passes.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {
namespace {

struct CurrencyWord {
  std::string_view word;  // lower case for the Latin ones
  std::string_view code;
};

// Compared as whole words, so the order of the entries does not matter. A new currency word must
// be added both here and to a pattern in find_amount_indicators: a word the pattern matches but
// currency_code does not know is dropped without an indicator.
constexpr std::array<CurrencyWord, 38> CURRENCY_WORDS{{
    {"nt$", "TWD"},    {"nt", "TWD"},     {"ntd", "TWD"},    {"twd", "TWD"},     {"新台幣", "TWD"},
    {"新臺幣", "TWD"}, {"台幣", "TWD"},   {"臺幣", "TWD"},   {"元", "TWD"},      {"塊", "TWD"},
    {"块", "TWD"},     {"圓", "TWD"},     {"us$", "USD"},    {"usd", "USD"},     {"$", "USD"},
    {"美金", "USD"},   {"美元", "USD"},   {"dollar", "USD"}, {"dollars", "USD"}, {"ドル", "USD"},
    {"hk$", "HKD"},    {"hkd", "HKD"},    {"港幣", "HKD"},   {"jpy", "JPY"},     {"¥", "JPY"},
    {"円", "JPY"},     {"yen", "JPY"},    {"日幣", "JPY"},   {"日圓", "JPY"},    {"cny", "CNY"},
    {"rmb", "CNY"},    {"人民幣", "CNY"}, {"eur", "EUR"},    {"€", "EUR"},       {"usdt", "USDT"},
    {"usdc", "USDC"},  {"btc", "BTC"},    {"eth", "ETH"},
}};

std::optional<std::string> currency_code(std::string_view word) {
  const std::string lower = ascii_lower(trim_ascii(word));
  for (const auto& [w, code] : CURRENCY_WORDS) {
    if (lower == w) return std::string(code);
  }
  if (lower == "trx") return std::string("TRX");
  return std::nullopt;
}

int han_digit(char32_t c) {
  switch (c) {
    case U'〇':
    case U'零':
      return 0;
    case U'一':
      return 1;
    case U'二':
    case U'兩':
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return -1;
  }
}

// "三千五百" = 3500, "十二" = 12; the caller applies 萬 and 億.
std::optional<double> han_number(std::string_view text) {
  // digit holds the numeral read last until a unit multiplies it. In "三千五百", 三 then 千 adds 3000
  // and clears digit, 五 then 百 adds 500. A numeral with no unit after it is added at the end.
  double total = 0, digit = 0;
  bool any = false;
  for (const char32_t c : utf8_to_u32(text)) {
    const int d = han_digit(c);
    if (d >= 0) {
      digit = d;
      any = true;
      continue;
    }
    const double unit = c == U'十' ? 10 : c == U'百' ? 100 : c == U'千' ? 1000 : 0;
    // 萬 and 億 are no units here, so a text holding them gives nullopt; the patterns keep them in a
    // group of their own.
    if (unit == 0) return std::nullopt;
    // A unit at the very start counts once: "十二" is 1 * 10 + 2.
    total += (digit == 0 && !any ? 1 : digit) * unit;
    digit = 0;
    any = true;
  }
  return any ? std::optional<double>(total + digit) : std::nullopt;
}

// Commas go first, since std::stod would stop at one and read "50,000" as 50. A text that does not
// begin with an ASCII digit is read as Han numerals, and an empty one ends as nullopt there.
std::optional<double> number_value(std::string_view written) {
  std::string plain;
  for (const char c : written) {
    if (c != ',') plain.push_back(c);
  }
  if (!plain.empty() && plain[0] >= '0' && plain[0] <= '9') {
    try {
      return std::stod(plain);
    } catch (...) {
      // std::stod throws when the digits exceed what a double can hold; the match is then dropped.
      return std::nullopt;
    }
  }
  return han_number(written);
}

// Gives 1 for an empty or unknown word, so a match without a multiplier keeps its number as
// written.
double multiplier(std::string_view word) {
  const std::string w = ascii_lower(trim_ascii(word));
  if (w == "萬" || w == "万") return 1e4;
  if (w == "千" || w == "k") return 1e3;
  if (w == "百萬" || w == "百万" || w == "million" || w == "mil") return 1e6;
  if (w == "億" || w == "亿") return 1e8;
  return 1;
}

std::string format_amount(const std::string& code, double amount) {
  char buffer[64];
  // Fixed notation avoids exponents, and eight decimals leave room for small crypto amounts. The
  // point stops the stripping of zeros, so 50000.00000000 becomes "50000" and 12.50000000 becomes
  // "12.5".
  std::snprintf(buffer, sizeof buffer, "%.8f", amount);
  std::string number = buffer;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return code + " " + number;
}

constexpr std::string_view NUMBER =
    R"((\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?|[〇零一二兩两三四五六七八九十百千]+))";
// "million" stands before "mil" so that the raw text of "$5 million" does not end inside the word.
// A "k" followed by a letter is no multiplier: "5 km" is not five thousand.
constexpr std::string_view MULTIPLIER =
    R"(\s*(百萬|百万|萬|万|千|億|亿|k(?![A-Za-z])|million|mil)?)";

}  // namespace

void find_amount_indicators(ScanText& text, std::vector<Indicator>& found) {
  // Currency first ("NT$50,000", "USDT 500"), currency after ("5萬元", "30,000円", "500 USDT"), or
  // a plain sum of ten-thousands after a word that asks for money ("先匯5萬").
  static const Regex before(
      std::string(
          R"((?<![A-Za-z])(NT\$|NTD|TWD|NT(?=\s*\d)|US\$|USD|HK\$|HKD|JPY|CNY|RMB|EUR|USDT|USDC|€|¥|\$|新台幣|新臺幣|台幣|臺幣|美金|美元|人民幣|日幣|日圓|港幣)\s*)") +
          R"((\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?))" + std::string(MULTIPLIER) +
          R"((?:\s*(?:元|塊|块))?)",
      RegexOptions{.caseless = true});
  // Han numerals take 十, 百 and 千 into the number itself, so "三百萬元" is 300 times 10,000. 元 followed
  // by 旦, 月, 素, 件 or 首 belongs to another word and names no currency.
  static const Regex after(
      std::string(NUMBER) + std::string(MULTIPLIER) +
          R"(\s*(元(?![旦月素件首])|塊|块|圓|円|ドル|USDT|USDC|BTC|ETH|TRX|USD|NTD|TWD|JPY|dollars?|yen|美金|美元|新台幣|新臺幣|台幣|臺幣|日幣|日圓|人民幣|港幣)(?![A-Za-z]))",
      RegexOptions{.caseless = true});
  // No currency is written here, so the asking word must stand at most four characters before the
  // number, and 萬, 万 or 千 is required. The lookahead turns away counts of people, times, distances
  // or things.
  static const Regex asked(
      std::string(
          R"((?:匯|汇|轉|转|付|繳|缴|交|儲值|储值|入金|保證金|保证金|手續費|手续费|費用|费用|稅金|税金|押金|借|給我|给我)[^\d。，,！？\s]{0,4}?)") +
      R"((\d+(?:\.\d+)?|[一二兩两三四五六七八九十]+)\s*(萬|万|千)(?![\p{Han}]*(?:人|次|步|公里|年|個|个|件|張|张)))");

  // A number that cannot be read, or is zero, returns before anything is added or claimed. For
  // "5萬元" it gets "5" and "萬" and records "TWD 50000".
  auto take = [&](const RegexMatch& m, const std::string& code, std::string_view number,
                  std::string_view mult) {
    const auto amount = number_value(number);
    if (!amount || *amount <= 0 || !std::isfinite(*amount)) return;
    add_indicator(found, INDICATOR_AMOUNT, format_amount(code, *amount * multiplier(mult)),
                  text.raw(m.begin, m.end));
    text.claim(m.begin, m.end);
  };
  for (const RegexMatch& m : before.find_all(text.text())) {
    auto code = currency_code(*m.groups[1]);
    if (!code && ascii_lower(*m.groups[1]) == "nt") code = "TWD";
    if (code) take(m, *code, *m.groups[2], m.groups[3].value_or(""));
  }
  for (const RegexMatch& m : after.find_all(text.text())) {
    std::string word = *m.groups[3];
    auto code = currency_code(word);
    if (!code) continue;
    // The table gives TWD for 元, but in a text with kana it is taken as yen. Only 元 changes; the
    // other words keep their table code.
    if (*code == "TWD" && word == "元" && text.has_kana()) code = "JPY";
    take(m, *code, *m.groups[1], m.groups[2].value_or(""));
  }
  for (const RegexMatch& m : asked.find_all(text.text())) {
    take(m, text.has_kana() ? "JPY" : "TWD", *m.groups[1], *m.groups[2]);
  }
}

}  // namespace pemble
