#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

struct HtmlAttribute {
  std::string name;   // lower-cased
  std::string value;  // character references decoded; empty when written without a value
  bool operator==(const HtmlAttribute&) const = default;
};

struct HtmlToken {
  enum class Kind { start_tag, end_tag, text };
  Kind kind = Kind::text;
  std::string name;                       // tags: lower-cased tag name
  std::vector<HtmlAttribute> attributes;  // start tags: in source order, later duplicates dropped
  std::string text;  // text: character references decoded (raw inside script/style)
  bool operator==(const HtmlToken&) const = default;
};

// Splits HTML into start tags, end tags and text the way the HTML tokenizer of browsers does for
// the constructs that matter to a sanitiser: character references are decoded in text and attribute
// values (the full named-reference table, numeric references with their replacements), tag and
// attribute names are lower-cased, script and style content is raw text up to its end tag, a
// self-closing tag comes out as a start tag followed by its end tag, and comments, doctypes,
// processing instructions and CDATA sections produce nothing. A tag cut off by the end of the input
// is dropped; pending text is flushed. Adjacent text is delivered as one token.
std::vector<HtmlToken> tokenize_html(std::string_view html);

// The UTF-8 text of a named character reference such as "amp;" or "not" (the name as written after
// "&", with its ';' when it has one); nullopt for a name that is not in the table.
std::optional<std::string_view> html_named_reference(std::string_view name);

}  // namespace pemble
