#pragma once

#include <string>
#include <string_view>

namespace pemble {

// How an apostrophe is written once escaped. Both references mean the same character to every HTML
// reader; the about page's sanitiser writes the hexadecimal one, the scam report the decimal one, and
// each keeps the form its pages have always carried.
enum class ApostropheReference { decimal, hexadecimal };  // "&#39;" or "&#x27;"

// Text made safe inside HTML elements and quoted attributes: & < > " and ' written as references.
std::string html_escape(std::string_view text,
                        ApostropheReference apostrophe = ApostropheReference::decimal);

}  // namespace pemble
