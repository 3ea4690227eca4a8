/*
 * Checks html_escape against a table of inputs, once with the decimal apostrophe reference and
 * once with the hexadecimal one.
 */
#include "support/html.h"

#include <gtest/gtest.h>

namespace pemble {
namespace {

TEST(Html, EscapeWritesTheFiveSpecialCharactersAsReferencesAndNothingElse) {
  struct Case {
    const char* input;
    const char* decimal;
    const char* hexadecimal;
  } cases[] = {
      {"", "", ""},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
       "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"},
      {"a=\"1\" & b", "a=&quot;1&quot; &amp; b", "a=&quot;1&quot; &amp; b"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // escaped again, never taken for a reference
      {"王小明 \xE2\x80\xAE\t\n", "王小明 \xE2\x80\xAE\t\n", "王小明 \xE2\x80\xAE\t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The same expectation with and without the second argument pins decimal as the default; the
    // two expected columns differ only in how the apostrophe is written.
    EXPECT_EQ(html_escape(c.input), c.decimal);
    EXPECT_EQ(html_escape(c.input, ApostropheReference::decimal), c.decimal);
    EXPECT_EQ(html_escape(c.input, ApostropheReference::hexadecimal), c.hexadecimal);
  }
}

}  // namespace
}  // namespace pemble
