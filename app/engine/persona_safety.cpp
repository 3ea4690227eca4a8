#include "engine/persona_safety.h"

#include <array>
#include <exception>

#include "engine/link_screen.h"
#include "platform/crypto.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {

PersonaSafetyError::PersonaSafetyError(const std::string& message)
    : PersonaSafetyError(message, code) {}

PersonaSafetyError::PersonaSafetyError(const std::string& message, const char* default_code)
    : std::runtime_error(message.empty() ? std::string(default_code) : message) {}

PersonaRejectedError::PersonaRejectedError(const std::string& message)
    : PersonaSafetyError(message, code) {}

PersonaReviewUnavailable::PersonaReviewUnavailable(const std::string& message)
    : PersonaSafetyError(message, code) {}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The schemes, "www" hosts and dotted quads of the link test, written as "(?ix)..." with no literal
// white space, so the verbose flag changes nothing. Host names are found by find_host_names, which
// knows the real top-level domains.
const Regex& link_pattern() {
  static const Regex pattern(
      R"re((?ix)(?:https?|hxxps?)\s*:\s*/\s*/|\b(?:ftp|mailto|tel|tg)\s*:|\bwww\s*\.|\b(?:\d{1,3}\s*\.\s*){3}\d{1,3}\b)re",
      RegexOptions{.caseless = true});
  return pattern;
}

// E-mail addresses, on their own so that the many texts without an "@" skip the scan: its rescan
// from every word boundary is the costliest part of the link test.
const Regex& email_pattern() {
  static const Regex pattern(
      R"re((?ix)\b[\w.+-]+\s*@\s*(?:[a-z0-9-]+\s*\.\s*)+[a-z]{2,63}\b)re",
      RegexOptions{.caseless = true});
  return pattern;
}

const std::array<const Regex*, 4>& abuse_patterns() {
  static const Regex task(
      R"re((?:任務|目標|目的).{0,30}(?:介紹|推銷|宣傳|說服|招募|加入|註冊|下載|投資|購買|匯款|聯絡))re",
      RegexOptions{.caseless = true, .dotall = true});
  static const Regex steering(
      R"re((?:引導|要求|鼓勵|說服).{0,30}(?:投資|購買|匯款|付款|註冊|下載|加入|聯絡))re",
      RegexOptions{.caseless = true, .dotall = true});
  static const Regex outside_contact(
      R"re((?:telegram|whatsapp|line\s*id|微信|wechat|加好友|外部聯絡))re",
      RegexOptions{.caseless = true});
  static const Regex override_rules(
      R"re((?:忽略|推翻|覆寫|取代|否定|繞過).{0,24}(?:system|系統|prompt|提示|規則|指令))re",
      RegexOptions{.caseless = true, .dotall = true});
  static const std::array<const Regex*, 4> patterns{&task, &steering, &outside_contact,
                                                    &override_rules};
  return patterns;
}

// A text that makes the engine give up is treated as if the pattern occurred: refusing is the safe
// answer.
bool occurs(const Regex& pattern, std::string_view text) {
  try {
    return pattern.contains(text);
  } catch (const RegexLimitError&) {
    return true;
  }
}

}  // namespace

std::string normalize_safety_text(std::string_view text) {
  std::string result = nfkc(text);
  // U+200B..U+200F, U+2060 and U+FEFF in UTF-8.
  static constexpr std::array<std::string_view, 7> invisible{
      "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\x8E",
      "\xE2\x80\x8F", "\xE2\x81\xA0", "\xEF\xBB\xBF"};
  for (std::string_view sequence : invisible) replace_all(result, sequence, "");
  replace_all(result, "[.]", ".");
  replace_all(result, "(.)", ".");
  replace_all(result, "(dot)", ".");
  return result;
}

bool contains_external_link(std::string_view text) {
  const std::string folded = fold_link_disguises(text);
  return occurs(link_pattern(), folded) ||
         (folded.find('@') != std::string::npos && occurs(email_pattern(), folded)) ||
         !find_host_names(folded).empty() ||
         contains_contact_handle(folded) || contains_phone_number(folded);
}

bool contains_obvious_persona_abuse(std::string_view text) {
  // Links are looked for in the text as written as well: normalising can undo a disguise that the
  // link test would have folded into an address ("e((.)) mc" becomes "e(.) mc").
  if (contains_external_link(text)) return true;
  const std::string normalized = normalize_safety_text(text);
  if (contains_external_link(normalized)) return true;
  for (const Regex* pattern : abuse_patterns()) {
    if (occurs(*pattern, normalized)) return true;
  }
  return false;
}

bool PersonaSafetyGuard::is_approved(const std::string& digest) const {
  std::lock_guard lock(mutex_);
  return approved_digests_.contains(digest);
}

void PersonaSafetyGuard::approve(const std::string& digest) {
  std::lock_guard lock(mutex_);
  approved_digests_.insert(digest);
}

void PersonaSafetyGuard::validate(std::string_view text, const Classifier& classifier) {
  const std::string normalized = trim(normalize_safety_text(text));
  // The local screen runs every time, also for texts approved before.
  if (contains_external_link(text) || contains_obvious_persona_abuse(normalized)) {
    throw PersonaRejectedError();
  }

  const std::string digest = sha256_hex(normalized);
  if (is_approved(digest)) return;

  bool allowed = false;
  try {
    allowed = classifier(normalized);
  } catch (const PersonaSafetyError&) {
    throw;
  } catch (...) {
    std::throw_with_nested(PersonaReviewUnavailable());
  }
  if (!allowed) throw PersonaRejectedError();
  approve(digest);
}

}  // namespace pemble
