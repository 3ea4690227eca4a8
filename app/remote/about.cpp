/*
 * Fetches a web page and rebuilds it as a fragment made of a fixed set of tags and attributes.
 * load sends the request and passes the repaired text to sanitize_about_html, which feeds the
 * tokens in document order to an AboutSanitizer. Tags are written anew from checked parts instead
 * of being copied from the source. A failure inside load reaches the caller as AboutContentError
 * with the original exception inside.
 */
#include "remote/about.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/config.h"
#include "remote/html_tokenizer.h"
#include "support/html.h"
#include "support/text.h"

namespace pemble {

namespace {

// A tag in neither this list nor BLOCKED_TAGS is dropped but its text stays: a table cell holding
// "Hi" leaves just "Hi". Blocked elements lose their contents too.
constexpr std::array<std::string_view, 19> ALLOWED_TAGS = {
    "a",   "p",   "br",   "em",   "h1",     "h2",     "h3",     "li",      "ol",     "ul",
    "div", "img", "main", "span", "footer", "header", "strong", "article", "section"};
constexpr std::array<std::string_view, 2> VOID_TAGS = {"br", "img"};
constexpr std::array<std::string_view, 15> BLOCKED_TAGS = {
    "base",   "form",   "head",   "link",   "meta",   "embed",  "input",   "style",
    "button", "iframe", "object", "option", "script", "select", "textarea"};
// These have no end tag to lower the depth again. If they raised it, the rest of the page would be
// dropped.
constexpr std::array<std::string_view, 4> BLOCKED_VOID_TAGS = {"base", "link", "meta", "input"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view tag) {
  return std::find(set.begin(), set.end(), tag) != set.end();
}

bool is_class_value(std::string_view value) {
  if (value.empty() || value.size() > 200) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-';
  });
}

// Accepts 1 to 9999 without a leading zero or a unit, so "640" passes while "0640" and "100%" do
// not.
bool is_dimension(std::string_view value) {
  if (value.empty() || value.size() > 4 || value[0] == '0') return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Escaping keeps a quotation mark in the value from closing the attribute early.
std::string quoted(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + html_escape(value, ApostropheReference::hexadecimal) + "\"";
}

class AboutSanitizer {
 public:
  explicit AboutSanitizer(std::string_view image_prefix) : image_prefix_(image_prefix) {}

  void start_tag(const HtmlToken& token) {
    const std::string& tag = token.name;
    // Blocked tags are handled even inside a blocked element, so that nesting is counted. A select
    // within a form takes the depth to 2, its end tag back to 1, and text is kept again only after
    // the form's end tag brings 0.
    if (among(BLOCKED_TAGS, tag)) {
      if (!among(BLOCKED_VOID_TAGS, tag)) ++blocked_depth_;
      return;
    }
    if (blocked_depth_ > 0 || !among(ALLOWED_TAGS, tag)) return;
    std::vector<std::string> kept;
    for (const HtmlAttribute& attribute : token.attributes) keep_attribute(tag, attribute, kept);
    std::string piece = "<" + tag;
    if (!kept.empty()) {
      piece += ' ';
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) piece += ' ';
        piece += kept[i];
      }
    }
    piece += '>';
    pieces_.push_back(std::move(piece));
  }

  void end_tag(const HtmlToken& token) {
    const std::string& tag = token.name;
    // With the depth at 0 a stray blocked end tag writes nothing, and the counter can't go
    // negative.
    if (among(BLOCKED_TAGS, tag) && !among(BLOCKED_VOID_TAGS, tag) && blocked_depth_ > 0) {
      // Any blocked end tag closes one level, whichever blocked tag opened it.
      --blocked_depth_;
      return;
    }
    if (blocked_depth_ == 0 && among(ALLOWED_TAGS, tag) && !among(VOID_TAGS, tag)) {
      pieces_.push_back("</" + tag + ">");
    }
  }

  void text(const std::string& data) {
    if (blocked_depth_ == 0) pieces_.push_back(html_escape(data, ApostropheReference::hexadecimal));
  }

  std::string result() const {
    std::string joined;
    for (const std::string& piece : pieces_) joined += piece;
    // A page reduced to whitespace becomes an empty string, which load treats as a failure.
    return trim(joined);
  }

 private:
  void keep_attribute(const std::string& tag, const HtmlAttribute& attribute,
                      std::vector<std::string>& kept) const {
    const std::string& name = attribute.name;
    const std::string& value = attribute.value;
    if (name == "class") {
      if (is_class_value(value)) kept.push_back(quoted("class", value));
    } else if (tag == "a" && name == "href") {
      // The comparison is exact, so relative and plain http addresses lose their href while the
      // link's tag and text remain. The page's own target and rel are not kept, so the two added
      // here are not duplicated.
      if (value.starts_with("https://")) {
        kept.push_back(quoted("href", value));
        kept.push_back("target=\"_blank\"");
        kept.push_back("rel=\"noreferrer noopener\"");
      }
    } else if (tag == "img") {
      if (name == "src") {
        // Every string starts with an empty prefix, so without the first test an empty prefix
        // would let all image sources through instead of none.
        if (!image_prefix_.empty() && value.starts_with(image_prefix_))
          kept.push_back(quoted("src", value));
      } else if (name == "alt") {
        kept.push_back(quoted("alt", value));
      } else if (name == "width" || name == "height") {
        // Written without escaping, as is_dimension has left only digits.
        if (is_dimension(value)) kept.push_back(name + "=\"" + value + "\"");
      } else if (name == "loading") {
        if (value == "lazy" || value == "eager") kept.push_back(quoted("loading", value));
      } else if (name == "decoding") {
        if (value == "auto" || value == "sync" || value == "async")
          kept.push_back(quoted("decoding", value));
      }
    }
  }

  std::string image_prefix_;
  std::vector<std::string> pieces_;
  int blocked_depth_ = 0;
};

}  // namespace

// The message is a fixed code, and the details stay in the stored exception.
AboutContentError::AboutContentError(std::exception_ptr cause)
    : std::runtime_error("about_content_unavailable"), cause_(std::move(cause)) {}

// The closing slash ends the host name. Without it, a longer host that merely begins with the
// configured one would match too.
std::string about_image_prefix() { return config().MAKER_SITE_URL + "/"; }

std::string sanitize_about_html(std::string_view html, std::string_view image_prefix) {
  AboutSanitizer sanitizer(image_prefix);
  for (const HtmlToken& token : tokenize_html(html)) {
    switch (token.kind) {
      case HtmlToken::Kind::start_tag:
        sanitizer.start_tag(token);
        break;
      case HtmlToken::Kind::end_tag:
        sanitizer.end_tag(token);
        break;
      case HtmlToken::Kind::text:
        sanitizer.text(token.text);
        break;
    }
  }
  return sanitizer.result();
}

std::string sanitize_about_html(std::string_view html) {
  return sanitize_about_html(html, about_image_prefix());
}

// A null client is replaced by the curl one. A missing image prefix means the configured site,
// whereas a given but empty one refuses every image source.
AboutContentClient::AboutContentClient(std::string url, std::shared_ptr<HttpClient> http_client,
                                       std::optional<std::string> image_prefix)
    : url_(std::move(url)),
      http_client_(http_client ? std::move(http_client) : make_curl_http_client()),
      image_prefix_(image_prefix ? std::move(*image_prefix) : about_image_prefix()) {}

std::string AboutContentClient::load() {
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = url_;
    request.timeout = TIMEOUT;
    const HttpResponse response = http_client_->send(request);
    // Thrown inside the try block, so this and the empty-content error below are wrapped like a
    // failure of send itself.
    if (response.status >= 400) {
      throw std::runtime_error("about page answered HTTP " + std::to_string(response.status));
    }
    // Whatever charset the server declares, the page is read as UTF-8; broken sequences become
    // U+FFFD.
    const std::string body = u32_to_utf8(utf8_to_u32(response.body));
    std::string fragment = sanitize_about_html(body, image_prefix_);
    if (fragment.empty()) throw std::runtime_error("empty about content");
    return fragment;
  } catch (...) {
    throw AboutContentError(std::current_exception());
  }
}

}  // namespace pemble
