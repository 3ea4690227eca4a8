#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/indicators.h"
#include "report/scan_text.h"

namespace pemble {

// The passes of extract_indicators, in the order it runs them. Each adds what it finds and claims
// the stretches it took.
void find_web_indicators(ScanText& text, std::vector<Indicator>& found);
void find_wallet_indicators(ScanText& text, std::vector<Indicator>& found);
void find_bank_account_indicators(ScanText& text, std::vector<Indicator>& found);
void find_amount_indicators(ScanText& text, std::vector<Indicator>& found);
void find_handle_indicators(ScanText& text, std::vector<Indicator>& found);
void find_phone_indicators(ScanText& text, std::vector<Indicator>& found);

// True when the last label of a host name is a top-level domain of the Public Suffix List.
bool has_public_top_level_domain(std::string_view host);

// Adds (kind, value, raw) unless that kind and value are already there.
void add_indicator(std::vector<Indicator>& found, std::string_view kind, std::string value,
                   std::string raw);

}  // namespace pemble
