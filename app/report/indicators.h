#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// What the other side of a conversation revealed that the user and the authorities can act on.
// Kinds, in the order a report lists them.
inline constexpr std::string_view INDICATOR_WEB_ADDRESS = "web_address";
inline constexpr std::string_view INDICATOR_DOMAIN = "domain";
inline constexpr std::string_view INDICATOR_EMAIL = "email";
inline constexpr std::string_view INDICATOR_LINE_ID = "line_id";
inline constexpr std::string_view INDICATOR_MESSENGER_HANDLE = "messenger_handle";
inline constexpr std::string_view INDICATOR_PHONE = "phone";
inline constexpr std::string_view INDICATOR_BANK_ACCOUNT = "bank_account";
inline constexpr std::string_view INDICATOR_CRYPTO_WALLET = "crypto_wallet";
inline constexpr std::string_view INDICATOR_AMOUNT = "amount";

inline constexpr std::array<std::string_view, 9> INDICATOR_KINDS{
    INDICATOR_WEB_ADDRESS,  INDICATOR_DOMAIN,           INDICATOR_EMAIL,
    INDICATOR_LINE_ID,      INDICATOR_MESSENGER_HANDLE, INDICATOR_PHONE,
    INDICATOR_BANK_ACCOUNT, INDICATOR_CRYPTO_WALLET,    INDICATOR_AMOUNT};

struct Indicator {
  std::string kind;   // one of INDICATOR_KINDS
  std::string value;  // normalised: the same thing written two ways has one value
  std::string raw;    // the text as written
  bool operator==(const Indicator&) const = default;
};

// Every indicator in one message, each (kind, value) once, in the order the passes find them.
// Normalised values:
//   web_address      the URL with scheme and host in lower case ("https://evil.example/pay")
//   domain           the host name in lower case, also of every web address and e-mail address
//   email            the address in lower case
//   line_id          the ID in lower case, without a leading "@"
//   messenger_handle "telegram:name", "wechat:name", "whatsapp:name", ... in lower case
//   phone            E.164 ("+886912345678"); local forms read as Taiwan's, or Japan's beside kana
//   bank_account     "TW 822 123456789012" or "JP 0009 123 1234567" (country, bank code, [branch],
//                    account digits); a bank known only by a name not in the tables keeps its name
//   crypto_wallet    "bitcoin:...", "ethereum:0x..." (EIP-55 form), "tron:T..."; checksums verified
//   amount           ISO currency code and the number: "TWD 50000", "JPY 300000", "USDT 1500.5"
std::vector<Indicator> extract_indicators(std::string_view text);

}  // namespace pemble
