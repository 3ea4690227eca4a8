#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemble {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers{};
  std::optional<std::string> body{};
  // Covers connecting and reading the whole answer.
  std::chrono::milliseconds timeout{5000};
  bool follow_redirects = false;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // in the order received; names as sent by the server
  std::string body;
  // First header with this name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// Any failure to get an answer: connection refused, DNS, TLS, a body over the size bound, ...
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request ran out of time. Told apart from every other failure.
class HttpTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};

// Answers are read up to this many bytes; a longer body is an HttpError.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 8 * 1024 * 1024;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and gives the answer, whatever its status. Throws HttpTimeoutError or
  // HttpError.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The real client, over libcurl. Each call uses its own easy handle, so one client serves many
// threads.
std::shared_ptr<HttpClient> make_curl_http_client();

}  // namespace pemble
