/*
 * Escapes text in a single pass, so the ampersands it writes are not escaped again; bytes of
 * multi-byte UTF-8 characters match no case and pass unchanged.
 */
#include "support/html.h"

namespace pemble {

std::string html_escape(std::string_view text, ApostropheReference apostrophe) {
  const std::string_view apostrophe_reference =
      apostrophe == ApostropheReference::hexadecimal ? "&#x27;" : "&#39;";
  std::string out;
  // Only a lower bound, since each reference is longer than its character.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe_reference;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace pemble
