#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <limits>

#include "report/indicator_passes.h"

namespace pemble {
namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

void find_in_region(ScanText& text, const char* region, std::vector<Indicator>& found) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  // A copy: claiming a match changes the text while the matcher reads it.
  const std::string subject = text.text();
  PhoneNumberMatcher matcher(util, subject, region, PhoneNumberMatcher::VALID,
                             std::numeric_limits<int>::max());
  std::size_t search_from = 0;
  while (matcher.HasNext()) {
    PhoneNumberMatch match;
    if (!matcher.Next(&match)) break;
    const std::string& written = match.raw_string();
    // The matcher counts its offsets its own way; the raw text is found again in bytes.
    const std::size_t begin = subject.find(written, search_from);
    if (begin == std::string::npos) continue;
    const std::size_t end = begin + written.size();
    search_from = end;
    std::string e164;
    util.Format(match.number(), PhoneNumberUtil::E164, &e164);
    add_indicator(found, INDICATOR_PHONE, e164, text.raw(begin, end));
    text.claim(begin, end);
  }
}

}  // namespace

void find_phone_indicators(ScanText& text, std::vector<Indicator>& found) {
  // International forms are read in either pass; a local form is first read as the region the text
  // points to and, failing that, as the other.
  const bool japanese = text.has_kana();
  find_in_region(text, japanese ? "JP" : "TW", found);
  find_in_region(text, japanese ? "TW" : "JP", found);
}

}  // namespace pemble
