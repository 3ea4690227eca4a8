#include "report/indicators.h"

#include <algorithm>

#include "report/indicator_passes.h"
#include "report/wallets.h"
#include "support/regex.h"

namespace pemble {

void add_indicator(std::vector<Indicator>& found, std::string_view kind, std::string value,
                   std::string raw) {
  const bool known = std::any_of(found.begin(), found.end(), [&](const Indicator& i) {
    return i.kind == kind && i.value == value;
  });
  if (!known) found.push_back(Indicator{std::string(kind), std::move(value), std::move(raw)});
}

void find_wallet_indicators(ScanText& text, std::vector<Indicator>& found) {
  // Candidates only: the checksum decides. Base58 leaves out 0, O, I and l; bech32 is one case.
  static const Regex candidate(
      R"((?<![A-Za-z0-9])(?:0[xX][0-9A-Fa-f]{40}|[bB][cC]1[02-9ac-hj-np-zAC-HJ-NP-Z]{6,87}|[13T][1-9A-HJ-NP-Za-km-z]{25,34})(?![A-Za-z0-9]))");
  for (const RegexMatch& m : candidate.find_all(text.text())) {
    if (auto value = wallet_address_value(m.str())) {
      add_indicator(found, INDICATOR_CRYPTO_WALLET, std::move(*value), text.raw(m.begin, m.end));
      text.claim(m.begin, m.end);
    }
  }
}

std::vector<Indicator> extract_indicators(std::string_view message) {
  ScanText text(message);
  std::vector<Indicator> found;
  // Links and addresses first (a wallet or a number inside a URL belongs to the URL), then wallets,
  // then the number-shaped kinds from the most specific (a bank account's digits, an amount's) to
  // the least (a phone number), and handles before phone numbers, since an ID may be all digits.
  find_web_indicators(text, found);
  find_wallet_indicators(text, found);
  find_bank_account_indicators(text, found);
  find_amount_indicators(text, found);
  find_handle_indicators(text, found);
  find_phone_indicators(text, found);
  return found;
}

}  // namespace pemble
