#include <algorithm>
#include <array>
#include <optional>

#include "report/indicator_passes.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {
namespace {

struct BankName {
  std::string_view name;
  std::string_view code;
};

// Names people write for the banks most often named in transfer requests, with their bank codes
// (Taiwan's three-digit codes of the Financial Information Service; Japan's four-digit
// 金融機関コード). Longer names first where one contains another.
constexpr std::array<BankName, 44> TAIWAN_BANKS{{
    {"台灣銀行", "004"}, {"臺灣銀行", "004"}, {"土地銀行", "005"},      {"合作金庫", "006"},
    {"合庫", "006"},     {"第一銀行", "007"}, {"華南銀行", "008"},      {"彰化銀行", "009"},
    {"上海商銀", "011"}, {"台北富邦", "012"}, {"富邦", "012"},          {"國泰世華", "013"},
    {"國泰", "013"},     {"高雄銀行", "016"}, {"兆豐", "017"},          {"王道銀行", "048"},
    {"台灣企銀", "050"}, {"渣打", "052"},     {"台中銀行", "053"},      {"京城銀行", "054"},
    {"新光銀行", "103"}, {"陽信", "108"},     {"聯邦銀行", "803"},      {"遠東銀行", "805"},
    {"元大銀行", "806"}, {"永豐", "807"},     {"玉山", "808"},          {"凱基", "809"},
    {"星展", "810"},     {"台新", "812"},     {"中國信託", "822"},      {"中信", "822"},
    {"將來銀行", "823"}, {"連線銀行", "824"}, {"樂天國際", "826"},      {"中華郵政", "700"},
    {"郵局", "700"},     {"CTBC", "822"},     {"Cathay", "013"},        {"E.SUN", "808"},
    {"Taishin", "812"},  {"Fubon", "012"},    {"Chunghwa Post", "700"}, {"Mega", "017"},
}};

constexpr std::array<BankName, 16> JAPAN_BANKS{{
    {"みずほ", "0001"},
    {"三菱UFJ", "0005"},
    {"三井住友", "0009"},
    {"埼玉りそな", "0017"},
    {"りそな", "0010"},
    {"ゆうちょ", "9900"},
    {"楽天銀行", "0036"},
    {"PayPay銀行", "0033"},
    {"住信SBI", "0038"},
    {"セブン銀行", "0034"},
    {"ソニー銀行", "0035"},
    {"イオン銀行", "0040"},
    {"auじぶん", "0039"},
    {"GMOあおぞら", "0310"},
    {"SMBC", "0009"},
    {"MUFG", "0005"},
}};

std::string digits_of(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

struct Bank {
  std::string country;  // "TW" or "JP"
  std::string code;     // the code, or the bank's name as written when no code is known
};

// The last bank the text before the account names: a written code, else a known name, else any
// "...銀行" / "...銀行" name as written.
std::optional<Bank> bank_named_in(std::string_view before, bool japanese) {
  static const Regex written_code(
      R"((?:銀行代[碼號码号]|金融機構代[碼號]|代[碼號码号]|銀行コード|金融機関コード|bank\s*code|code)\s*(?:是|為|为|は|:|：|is|=)?\s*[\(（]?\s*(\d{3,4})(?!\d))",
      RegexOptions{.caseless = true});
  static const Regex paren_code(R"([\(（](\d{3,4})[\)）])");
  static const Regex any_bank(R"(([\p{Han}\p{Katakana}\p{Hiragana}A-Za-z]{1,8}(?:銀行|バンク)))");

  std::optional<Bank> bank;
  std::size_t at = 0;
  auto consider = [&](std::size_t pos, Bank b) {
    if (!bank || pos >= at) {
      bank = std::move(b);
      at = pos;
    }
  };
  for (const RegexMatch& m : written_code.find_all(before)) {
    const std::string code = *m.groups[1];
    consider(m.begin, Bank{code.size() == 4 || japanese ? "JP" : "TW", code});
  }
  for (const RegexMatch& m : paren_code.find_all(before)) {
    const std::string code = *m.groups[1];
    consider(m.begin, Bank{code.size() == 4 ? "JP" : "TW", code});
  }
  if (bank) return bank;  // a written code says more than a name

  for (const auto& [name, code] : TAIWAN_BANKS) {
    if (const auto pos = before.rfind(name); pos != std::string_view::npos) {
      consider(pos, Bank{"TW", std::string(code)});
    }
  }
  for (const auto& [name, code] : JAPAN_BANKS) {
    if (const auto pos = before.rfind(name); pos != std::string_view::npos) {
      consider(pos, Bank{"JP", std::string(code)});
    }
  }
  if (bank) return bank;
  const auto names = any_bank.find_all(before);
  if (!names.empty()) return Bank{japanese ? "JP" : "TW", *names.back().groups[1]};
  return std::nullopt;
}

std::optional<std::string> branch_named_in(std::string_view before) {
  static const Regex branch_code(
      R"((?:支店番号|支店コード|店番|分行代[碼號]|branch\s*code)\s*(?:は|:|：|是)?\s*(\d{3})(?!\d))",
      RegexOptions{.caseless = true});
  const auto all = branch_code.find_all(before);
  if (all.empty()) return std::nullopt;
  return *all.back().groups[1];
}

}  // namespace

void find_bank_account_indicators(ScanText& text, std::vector<Indicator>& found) {
  // An account number is the digits after an account word ("帳號", "口座番号", "普通", "account
  // number"), or right after a bank code in brackets or with a dash; the bank is then looked for
  // earlier in the same stretch of text.
  static const Regex account(
      R"((?:(?:帳號|帳戶|账号|账户|戶頭|户头|口座番号|口座|普通預金|普通|当座|account\s*(?:number|no\.?|#)?|acct\.?(?:\s*no\.?)?|a/c(?:\s*no\.?)?)\s*(?:是|為|为|は|:|：|is|=|#)?\s*|(?<=[\)）])\s*-?\s*|(?<![\d])\d{3}\s*-\s*(?=\d{10}))(\d(?:[\d\-]|\s(?=\d)){5,24}\d)(?![\d\-]))",
      RegexOptions{.caseless = true});
  static const Regex context(
      R"(銀行|銀行|郵局|郵政|口座|支店|帳號|帳戶|账号|匯款|汇款|轉帳|转账|振込|振り込|bank|account|transfer|remit)",
      RegexOptions{.caseless = true});
  constexpr std::size_t LOOK_BACK = 90;  // bytes before the number where its bank is named

  const std::string& s = text.text();
  for (const RegexMatch& m : account.find_all(s)) {
    const std::string number = digits_of(*m.groups[1]);
    const std::size_t from = m.begin > LOOK_BACK ? m.begin - LOOK_BACK : 0;
    // Cut the look-back at the last sentence end so the bank of an earlier sentence is not taken.
    std::string_view before(s.data() + from, m.begin - from);
    for (const std::string_view stop : {"。", "！", "？", "\n"}) {
      if (const auto pos = before.rfind(stop); pos != std::string_view::npos)
        before.remove_prefix(pos + stop.size());
    }
    const std::string_view match_text(s.data() + m.begin, m.end - m.begin);
    const std::string_view prefix = match_text.substr(0, match_text.size() - m.groups[1]->size());
    const std::string scope = std::string(before) + std::string(prefix);
    if (!context.contains(scope)) continue;

    const bool japanese = text.has_kana() || scope.find("口座") != std::string::npos ||
                          scope.find("支店") != std::string::npos;
    std::optional<Bank> bank = bank_named_in(scope, japanese);
    // A code written with a dash right before the number ("822-123456789012").
    static const Regex dashed(R"(^(\d{3})\s*-\s*$)");
    if (auto d = dashed.search(prefix)) bank = Bank{"TW", *d->groups[1]};

    const bool japan = bank ? bank->country == "JP" : japanese;
    if (japan ? (number.size() < 7 || number.size() > 8)
              : (number.size() < 10 || number.size() > 16)) {
      continue;
    }
    std::string value = japan ? "JP" : "TW";
    if (bank) value += " " + bank->code;
    if (japan) {
      if (auto branch = branch_named_in(scope)) value += " " + *branch;
    }
    value += " " + number;
    add_indicator(found, INDICATOR_BANK_ACCOUNT, value, text.raw(m.begin, m.end));
    text.claim(m.begin, m.end);
  }
}

}  // namespace pemble
