/*
 * Sends HTTP requests through libcurl and turns the outcome into either a response or an
 * exception. Each send() sets up a fresh easy handle, runs it to the end, and lets two callbacks
 * fill a Transfer on its own stack, so concurrent calls share just the one-time library set-up. A
 * received answer is returned whatever its status; time-outs, oversized bodies and other transfer
 * failures are thrown.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "support/text.h"
#include "support/url.h"

namespace pemble {

// With two "Set-Cookie" lines this gives the first; callers that need both must walk the headers
// themselves.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

namespace {

// Must run before the first easy handle is made. Threads that arrive during the set-up wait for it
// to finish.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Passed to both callbacks as their user pointer. The flag records that on_body() stopped the
// transfer itself, which the libcurl result code alone would not tell.
struct Transfer {
  HttpResponse response;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the stored body never passes the bound. With 8,388,000 bytes held,
  // a chunk of 1,000 would make 8,389,000, above 8,388,608, and is refused whole.
  if (transfer->response.body.size() + n > MAX_RESPONSE_BYTES) {
    transfer->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  transfer->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Each response in a chain (redirects, 100 Continue) starts with its status line; keep the last
  // one's headers.
  if (line.rfind("HTTP/", 0) == 0) {
    // The body needs no such reset, as libcurl does not pass on the bodies of redirects it
    // follows.
    transfer->response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  // Lines without a colon, such as the blank one that ends the headers, are skipped but still
  // reported as consumed; any other count would abort the transfer.
  if (colon == std::string_view::npos) return n;
  std::string name = trim_ascii(line.substr(0, colon));
  if (name.empty()) return n;
  transfer->response.headers.emplace_back(std::move(name), trim_ascii(line.substr(colon + 1)));
  return n;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return ascii_lower(header.first) == wanted; });
}

bool is_loopback_url(const std::string& url) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  const std::string host = ascii_lower(parsed->host);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest& request) override {
    ensure_curl_initialised();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpError("cannot create an HTTP transfer");
    CURL* h = easy.get();
    Transfer transfer;
    // Zeroed so that an empty first byte later means libcurl wrote no message.
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for time-outs, which would not work with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // libcurl may be built with other schemes such as file and ftp; these two lines shut them out
    // for the first URL and for redirects.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The time-out bounds the whole exchange; zero would mean "wait forever" to libcurl.
    const long timeout_ms = std::max<long>(1, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Otherwise a 3xx answer is returned as it is. When following, an eleventh redirect fails the
    // transfer and ends as an HttpError.
    if (request.follow_redirects) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    }
    // Traffic to this machine never goes through a proxy from the environment.
    if (is_loopback_url(request.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");

    const std::string method = request.method.empty() ? "GET" : request.method;
    // POST, PUT and PATCH without a body still send an empty one, with length 0. A DELETE without
    // a body takes the last branch below.
    const bool sends_body =
        request.body || method == "POST" || method == "PUT" || method == "PATCH";
    static const std::string no_body;
    if (method == "HEAD") {
      // Setting the verb by name alone would leave libcurl waiting for a body that a HEAD answer
      // does not have.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      const std::string& body = request.body ? *request.body : no_body;
      // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so the
      // body must stay unchanged until the transfer ends; no_body is static for the same reason.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      // POSTFIELDS already selects POST, so other verbs need the override, including a GET that
      // carries a body.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add = [&](const std::string& line) {
      // Appending to a list that is not empty returns the same head, so ownership is taken just
      // once. On failure the old list is untouched and is still freed by its owner.
      curl_slist* head = curl_slist_append(list.get(), line.c_str());
      if (!head) throw HttpError("out of memory for request headers");
      if (!list) list.reset(head);
    };
    for (const auto& [name, value] : request.headers) {
      // A line break would start another header line, a colon would move the end of the name, and
      // a zero byte would cut the line at c_str().
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos ||
          name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        throw HttpError("invalid request header " + name);
      }
      // "Name;" is libcurl's way of sending a header with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (sends_body) {
      // Send exactly the headers asked for: no made-up form content type, no "Expect: 100-continue"
      // round trip.
      if (!has_header(request.headers, "Content-Type")) add("Content-Type:");
      if (!has_header(request.headers, "Expect")) add("Expect:");
    }
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    // Comes before the test of rc, because the callback's abort also shows up there, as a plain
    // write error.
    if (transfer.too_large) {
      throw HttpError("response body larger than " + std::to_string(MAX_RESPONSE_BYTES) + " bytes");
    }
    if (rc != CURLE_OK) {
      const std::string message =
          error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
      // Throws the derived type so that callers can catch time-outs apart from other errors.
      if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(message);
      throw HttpError(message);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // A member is not moved implicitly on return; without std::move the body would be copied.
    return std::move(transfer.response);
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client() { return std::make_shared<CurlHttpClient>(); }

}  // namespace pemble
