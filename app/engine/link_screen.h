#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// The text as a reader of web and e-mail addresses should see it. First normalize_safety_text
// (NFKC, invisible characters removed, "[.]", "(.)" and "(dot)" as "."), then the disguises used to
// slip an address past a filter are undone:
// - letters of other scripts that imitate ASCII ones (Cyrillic "е", Greek "ο", Armenian "ա", ...)
//   become those letters, through ICU's confusable skeleton; Han, kana, Hangul and Bopomofo are
//   left alone, and so are ASCII letters and all digits;
// - an address spelt out a letter at a time ("e v i l . c o m") is joined when its domain is one
//   of SPACED_DOT_TLDS;
// - "hxxp", "h**p" and "h..p" become "http", and backslashes after a scheme become slashes;
// - between labels that end in a top-level domain (see find_host_names), "。", "·", "•", "・",
//   "‧", "點", "[dot]", "(dot)", " dot " and a dot with white space around it become a plain ".";
//   so does any of them right after "www";
// - " at ", "(at)", "[at]" and a spaced "@" right before such a host name become "@".
// Everything else is kept. The result is for matching: byte offsets do not carry over to the input.
std::string fold_link_disguises(std::string_view text);

// Host names written in `text` (usually the output of fold_link_disguises), in order, each with its
// separators written as plain dots. A host name is a run of labels (ASCII letters, digits and "-",
// not ending in "-", at most 63 characters) whose last label is a top-level domain:
// - after a plain dot, any top-level domain of the Public Suffix List ("abc.xyz", "hello.world");
// - after a dot with white space around it, or after "。", "·", "•", "・", "‧", "點" or " dot ", only
//   one of the few domains that disguised contacts use (SPACED_DOT_TLDS) and only after a label of
//   two or more characters;
// - after a full stop with a space behind it only (the shape of a sentence break), the domain must
//   also end the phrase and not be written as a capitalised word or a two-letter capital
//   abbreviation: "line. me" and "line. me/ti/p" are addresses, "busy now. Me too", "ok. me too"
//   and "Taipei. TW" are sentences.
std::vector<std::string> find_host_names(std::string_view text);

// The domains that count after a spaced or look-alike dot: the ones seen in disguised contacts.
inline constexpr std::array<std::string_view, 24> SPACED_DOT_TLDS{
    "com", "net", "org",  "me",   "io",     "tw",   "jp", "cc", "co", "info", "xyz", "top",
    "vip", "app", "link", "site", "online", "club", "cn", "hk", "ly", "biz",  "asia", "shop"};

// True when `label` (ASCII, any case) is a top-level domain in the Public Suffix List. Without the
// list's data every label of 2 to 63 ASCII letters counts, the safe side for a screen.
bool is_top_level_domain(std::string_view label);

// True when a LINE ID or another messenger handle is given in `folded_text` (the output of
// fold_link_disguises): "LINE ID：lee8888", "加我賴：@abc123", "ID: lee888", "加我lee888", "my ig
// lee.wang.88", "lee888 is my LINE", "「tanaka88」を検索", a lone "@lee_invest". Without a colon, "是" or "は" after the ID word, and after
// weaker words ("line", "賴", "加我", "search", "ID is", a messenger's name), the handle must look
// like one (letters with a digit, "_" or "."), so "your LINE ID please" and "in line today" pass.
bool contains_contact_handle(std::string_view folded_text);

// True when a telephone number is written in `folded_text`: an international "+" form with 8 to 15
// digits, a local number with a leading 0 and 9 to 11 digits in up to three groups (0912-345-678,
// 03-1234-5678, 0912345678) or with a space between every digit, a North American 3-3-4 form, or a
// mobile number in Chinese numerals (零九一二...). Amounts, times, dates and short codes pass.
bool contains_phone_number(std::string_view folded_text);

}  // namespace pemble
