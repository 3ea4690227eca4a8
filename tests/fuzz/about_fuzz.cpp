// The maker's about page as it might arrive: the tokenizer takes any bytes, and what the sanitiser
// keeps, read again by the same tokenizer, holds only the allowed tags and attributes, links only
// to https and images only from under the maker's site.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/about.h"
#include "remote/html_tokenizer.h"

namespace {

constexpr std::string_view IMAGE_PREFIX = "https://pemble.example/";

constexpr std::array<std::string_view, 19> KEPT_TAGS = {
    "a",   "p",   "br",   "em",   "h1",     "h2",     "h3",     "li",      "ol",     "ul",
    "div", "img", "main", "span", "footer", "header", "strong", "article", "section"};
constexpr std::array<std::string_view, 10> KEPT_ATTRIBUTES = {
    "class", "href", "target", "rel", "src", "alt", "width", "height", "loading", "decoding"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

void check_sanitised(const std::string& html) {
  for (const pemble::HtmlToken& token : pemble::tokenize_html(html)) {
    if (token.kind == pemble::HtmlToken::Kind::text) continue;
    if (!among(KEPT_TAGS, token.name)) __builtin_trap();
    for (const pemble::HtmlAttribute& attribute : token.attributes) {
      if (!among(KEPT_ATTRIBUTES, attribute.name)) __builtin_trap();
      if (attribute.name == "href" && !attribute.value.starts_with("https://")) __builtin_trap();
      if (attribute.name == "src" && !attribute.value.starts_with(IMAGE_PREFIX)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)pemble::tokenize_html(html);
  check_sanitised(pemble::sanitize_about_html(html, IMAGE_PREFIX));
  return 0;
}
