#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/loopback_server.h"
#include "remote/about.h"
#include "remote/html_tokenizer.h"
#include "support/http_client.h"

namespace pemble {
namespace {

// An image keeps its src only when it starts with this text. The final slash matters: the
// look-alike host in the table matches up to that point and then continues with a dot, so it is
// refused.
constexpr const char* PREFIX = "https://maker.example/";

// The strings are std::string because some rows are built at run time, such as the 200 and 201
// character class values.
struct SanitizeCase {
  const char* name;
  std::string html;
  std::string expected;
};

// Results are compared as exact text, so attribute order, quoting and escaping are part of the
// contract. Dropped tags come in two sorts: unknown ones such as b or table lose only the tag and
// keep their text, while script, style, form, iframe and the like take their content with them. An
// attribute that breaks a rule is removed alone; its tag stays.
TEST(SanitizeAboutHtml, KeepsLayoutAndDropsEverythingElse) {
  // Trace of the unclosed option row: form, select and option raise the hidden level to 3, and the
  // end tags of select and form lower it to 1, so the next paragraph is hidden. The div end tag
  // does not count, because div is an allowed tag. The textarea end tag does count, although no
  // textarea was opened; it brings the level to 0 and the last paragraph appears. An input has no
  // end tag and must not raise the level, or the text after its form would vanish.
  const SanitizeCase cases[] = {
      {"script and style vanish with their content",
       "<p>a</p><script>alert('x')</script><style>p { color: red }</style><p>b</p>",
       "<p>a</p><p>b</p>"},
      {"script content with tags inside stays raw until its end tag",
       "<script>document.write('<p>x</p>')</script><p>after</p>", "<p>after</p>"},
      {"head with a self-closed meta and a title leaves nothing",
       "<html><head><meta "
       "charset=\"utf-8\"/><title>About</title></head><body><p>Hi</p></body></html>",
       "<p>Hi</p>"},
      {"form with input, select, closed options and button vanishes; text after it stays",
       "<form action=\"/x\"><input name=\"q\"><select><option>1</option><option>2</option></select>"
       "<button>Go</button></form>after",
       "after"},
      {"an unclosed option keeps its level open past the form's end",
       "<form><select><option>1</select></form><p>hidden</p></div><p>more</p></textarea><p>shown</"
       "p>",
       "<p>shown</p>"},
      {"javascript, http and upper-case https links lose their href",
       "<a href=\"javascript:alert(1)\">j</a><a href=\"http://x.example/\">h</a><a "
       "href=\"HTTPS://x.example/\">u</a>",
       "<a>j</a><a>h</a><a>u</a>"},
      {"an https link opens in a new tab",
       "<a href=\"https://x.example/?a=1&amp;b=2\" onclick=\"evil()\">go</a>",
       "<a href=\"https://x.example/?a=1&amp;b=2\" target=\"_blank\" rel=\"noreferrer "
       "noopener\">go</a>"},
      {"href is only kept on links", "<p href=\"https://x.example/\">t</p>", "<p>t</p>"},
      {"img from elsewhere loses src, keeps the other accepted attributes",
       "<img src=\"https://other.example/a.png\" alt=\"A\" width=\"640\" height=\"01\" "
       "loading=\"lazy\" "
       "decoding=\"async\" style=\"x\">",
       "<img alt=\"A\" width=\"640\" loading=\"lazy\" decoding=\"async\">"},
      {"img from the maker's site keeps src",
       "<img src=\"https://maker.example/logo.png\" width=\"0\" height=\"12345\">",
       "<img src=\"https://maker.example/logo.png\">"},
      {"a look-alike host of the maker's site is not the maker's site",
       "<img src=\"https://maker.example.evil.example/x.png\">", "<img>"},
      {"loading and decoding outside their values are dropped",
       "<img loading=\"LAZY\" decoding=\"fast\">", "<img>"},
      {"class values: plain kept, dot or colon dropped",
       "<div class=\"box main-1 a_b\"><span class=\"a.b\">x</span><em class=\"a:b\">y</em></div>",
       "<div class=\"box main-1 a_b\"><span>x</span><em>y</em></div>"},
      {"class of 200 characters kept, 201 dropped",
       "<p class=\"" + std::string(200, 'a') + "\">x</p><p class=\"" + std::string(201, 'a') +
           "\">y</p>",
       "<p class=\"" + std::string(200, 'a') + "\">x</p><p>y</p>"},
      {"text is escaped", "Tom & Jerry <3", "Tom &amp; Jerry &lt;3"},
      {"a reference is decoded once and escaped once", "&amp;amp;", "&amp;amp;"},
      {"quotes in text and attributes are escaped", "<img alt='say \"hi\"'>it's",
       "<img alt=\"say &quot;hi&quot;\">it&#x27;s"},
      {"named, numeric and legacy references decode", "&eacute;&#233;&#xE9;&copy &notin; &notit;",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC2\xA9 \xE2\x88\x89 \xC2\xACit;"},
      {"numeric references out of range become the replacement character",
       "&#0;&#x110000;&#xD800;&#x80;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC"},
      {"a legacy reference inside an attribute before = stays literal",
       "<a href=\"https://x.example/?a=1&copy=2\">c</a>",
       "<a href=\"https://x.example/?a=1&amp;copy=2\" target=\"_blank\" rel=\"noreferrer "
       "noopener\">c</a>"},
      {"br and img are written without end tags", "a<br/>b<br></br><img></img>", "a<br>b<br><img>"},
      {"unknown tags are dropped but keep their text",
       "<b>bold</b> <table><tr><td>cell</td></tr></table>", "bold cell"},
      {"a stray end tag of an allowed tag is written", "x</p>", "x</p>"},
      {"comments, doctype, processing instructions and CDATA produce nothing",
       "<!DOCTYPE html><!-- <p>c</p> --><?xml version=\"1.0\"?><![CDATA[<p>d</p>]]><p>e</p>",
       "<p>e</p>"},
      {"surrounding white space is removed", "  \n<p>x</p>\n\t ", "<p>x</p>"},
      {"a page of only scripts and styles is empty", "<script>a()</script><style>b{}</style>", ""},
      {"tag and attribute names are compared in lower case",
       "<P CLASS=\"x\">a</P><SCRIPT>b</SCRIPT><A HREF=\"https://x.example/\">c</A>",
       "<p class=\"x\">a</p><a href=\"https://x.example/\" target=\"_blank\" rel=\"noreferrer "
       "noopener\">c</a>"},
      // Malformed input.
      {"an unclosed allowed tag is written as opened", "<div><p>text", "<div><p>text"},
      {"a stray < is text", "a < b <> c <1", "a &lt; b &lt;&gt; c &lt;1"},
      {"attributes without values count as empty", "<img alt width loading class>",
       "<img alt=\"\">"},
      {"unquoted and single-quoted values", "<a href=https://x.example/a class='k'>x</a>",
       "<a href=\"https://x.example/a\" target=\"_blank\" rel=\"noreferrer noopener\" "
       "class=\"k\">x</a>"},
      {"a duplicate attribute keeps the first",
       "<a href=\"https://ok.example/\" href=\"https://evil.example/\">x</a>",
       "<a href=\"https://ok.example/\" target=\"_blank\" rel=\"noreferrer noopener\">x</a>"},
      {"a tag cut off by the end of the input is dropped", "<p>ok</p><a href=\"https://x",
       "<p>ok</p>"},
      {"an unterminated comment swallows the rest", "<p>a</p><!-- <p>b</p>", "<p>a</p>"},
      {"an unterminated script swallows the rest", "<p>a</p><script>x<p>b</p>", "<p>a</p>"},
      {"a script end tag needs its name to end", "<script>a</scripty>b</script>c", "c"},
      {"event handlers and styles never survive",
       "<div onmouseover=\"x()\" style=\"a\" id=\"i\">d</div>", "<div>d</div>"},
      {"an iframe, object and embed vanish",
       "<iframe src=\"x\">f</iframe><object>o</object><embed>e</embed>z", "z"},
  };
  // Worked values from the rows: width 640 is kept, while 0, 01 and 12345 are dropped. A reference
  // takes the longest known name, so notin with its semicolon is one character, but notit matches
  // only the legacy name not and leaves "it;" as text. Numeric 0, 110000 hex and the surrogate
  // D800 hex each become U+FFFD, whereas 80 hex becomes the euro sign, as HTML maps it.
  for (const SanitizeCase& c : cases) {
    // Names the row in a failure message; the check below is non-fatal, so the remaining rows
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_about_html(c.html, PREFIX), c.expected);
  }
}

// The five tokens are br start, br end, p start, the text and p end. A consumer that counts open
// tags thus needs no special case for the self-closing form.
TEST(HtmlTokenizer, ReportsSelfClosingTagsAsStartThenEnd) {
  const auto tokens = tokenize_html("<br/><p class=x>t</p>");
  // Fatal on purpose: the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].kind, HtmlToken::Kind::start_tag);
  EXPECT_EQ(tokens[0].name, "br");
  EXPECT_EQ(tokens[1].kind, HtmlToken::Kind::end_tag);
  EXPECT_EQ(tokens[1].name, "br");
  EXPECT_EQ(tokens[2].attributes, (std::vector<HtmlAttribute>{{"class", "x"}}));
  EXPECT_EQ(tokens[3].text, "t");
}

// Lookup keys leave out the ampersand but include the semicolon. Legacy names such as amp also
// exist without it, which is what lets a reference decode when the semicolon is absent.
TEST(HtmlTokenizer, KnowsTheWholeNamedReferenceTable) {
  EXPECT_EQ(html_named_reference("CounterClockwiseContourIntegral;"), "\xE2\x88\xB3");
  EXPECT_EQ(html_named_reference("amp"), "&");
  // U+2242 followed by the combining stroke U+0338, so the result cannot be held as a single code
  // point.
  EXPECT_EQ(html_named_reference("NotEqualTilde;"), "\xE2\x89\x82\xCC\xB8");  // two code points
  EXPECT_EQ(html_named_reference("notanentity;"), std::nullopt);
}

// Gives the same response to every send and keeps a copy of the latest request, which a test reads
// through last_ afterwards. There is no lock, so it suits calls made on the test's own thread.
class CannedHttpClient : public HttpClient {
 public:
  explicit CannedHttpClient(HttpResponse response) : response_(std::move(response)) {}
  HttpResponse send(const HttpRequest& request) override {
    last_ = request;
    return response_;
  }
  HttpRequest last_;

 private:
  HttpResponse response_;
};

TEST(AboutContentClient, FetchesAndSanitisesThePageEveryTime) {
  test::LoopbackServer site;
  // Atomic because the handler increments it on a server thread while the test reads it.
  std::atomic<int> served{0};
  site.server().Get("/about_pemble.html", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    // Declared as Latin-1, read as UTF-8 anyway; the stray byte becomes U+FFFD.
    res.set_content("<p>\xE6\x88\x91 \xFF</p><script>x</script>", "text/html; charset=iso-8859-1");
  });
  site.start();
  // With a null HTTP client the page is still fetched over the network, so this test covers the
  // real transport.
  AboutContentClient client(site.url("/about_pemble.html"), nullptr, std::string(PREFIX));
  EXPECT_EQ(client.load(), "<p>\xE6\x88\x91 \xEF\xBF\xBD</p>");
  EXPECT_EQ(client.load(), "<p>\xE6\x88\x91 \xEF\xBF\xBD</p>");
  // Two loads must cause two requests: a cached page would leave this at 1.
  EXPECT_EQ(served.load(), 2);
  const auto requests = site.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  // The application's own token header must not reach the site that hosts the page.
  EXPECT_FALSE(requests[0].header("X-Pemble-App-Token").has_value());
}

TEST(AboutContentClient, SendsAFiveSecondGetWithoutOwnHeaders) {
  auto http = std::make_shared<CannedHttpClient>(HttpResponse{200, {}, "<p>x</p>"});
  AboutContentClient client("https://maker.example/about_pemble.html", http, std::string(PREFIX));
  EXPECT_EQ(client.load(), "<p>x</p>");
  EXPECT_EQ(http->last_.method, "GET");
  EXPECT_EQ(http->last_.url, "https://maker.example/about_pemble.html");
  EXPECT_EQ(http->last_.timeout, std::chrono::seconds(5));
  EXPECT_TRUE(http->last_.headers.empty());
  EXPECT_FALSE(http->last_.body.has_value());
}

// Callers get one exception type with one fixed text, whatever went wrong, and the reason is
// available only through cause. A page with status 200 fails too when nothing is left after
// sanitising, as with the row of scripts and styles.
TEST(AboutContentClient, EveryFailureIsAboutContentUnavailable) {
  struct Case {
    const char* name;
    std::shared_ptr<HttpClient> http;
  };
  // Throws from send instead of returning a response, to cover transport errors next to bad status
  // codes.
  class Failing : public HttpClient {
   public:
    HttpResponse send(const HttpRequest&) override { throw HttpTimeoutError("timed out"); }
  };
  const Case cases[] = {
      {"server error", std::make_shared<CannedHttpClient>(HttpResponse{500, {}, "<p>oops</p>"})},
      {"not found", std::make_shared<CannedHttpClient>(HttpResponse{404, {}, "<p>missing</p>"})},
      {"only scripts and styles", std::make_shared<CannedHttpClient>(
                                      HttpResponse{200, {}, "<script>a</script><style>b</style>"})},
      {"time-out", std::make_shared<Failing>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AboutContentClient client("https://maker.example/about_pemble.html", c.http,
                              std::string(PREFIX));
    try {
      client.load();
      // Reached only if load returned normally. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "load succeeded";
    } catch (const AboutContentError& error) {
      EXPECT_STREQ(error.what(), "about_content_unavailable");
      // Must be set even for a bad status, where send itself threw nothing.
      EXPECT_TRUE(error.cause() != nullptr);
    }
  }
}

// The inner block ends the server's life before the client is used, while its port number outlives
// it. The connection then meets a port that was free a moment ago, without relying on a fixed
// number.
TEST(AboutContentClient, NoServerListeningIsAboutContentUnavailable) {
  int port = 0;
  {
    test::LoopbackServer closed;
    closed.start();
    port = closed.port();
  }
  AboutContentClient client("http://127.0.0.1:" + std::to_string(port) + "/about_pemble.html",
                            nullptr, std::string(PREFIX));
  EXPECT_THROW(client.load(), AboutContentError);
}

}  // namespace
}  // namespace pemble
