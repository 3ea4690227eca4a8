#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/http_client.h"

namespace pemble {

// The one failure the about page reports: its message is always "about_content_unavailable"; the
// underlying failure is kept as its cause.
class AboutContentError : public std::runtime_error, public NamedError {
 public:
  explicit AboutContentError(std::exception_ptr cause = nullptr);
  const char* kind_name() const noexcept override { return "AboutContentError"; }
  std::exception_ptr cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The about page as the management API needs it.
class AboutLoader {
 public:
  virtual ~AboutLoader() = default;
  // The sanitised about page as HTML text; throws AboutContentError.
  virtual std::string load() = 0;
};

// "https://<maker's site>/": images in the about page must come from under it. The trailing "/"
// keeps look-alike hosts such as "<maker's site>.other.example" out.
std::string about_image_prefix();

// Reduces the maker's about page to a fragment the front end can insert into its own page: a fixed
// set of layout tags, https links opening in a new tab, images from under `image_prefix`; scripts,
// styles, forms, frames and every other attribute removed. The result may be empty.
std::string sanitize_about_html(std::string_view html, std::string_view image_prefix);
std::string sanitize_about_html(std::string_view html);

// Fetches and sanitises the about page on every load; nothing is cached.
class AboutContentClient : public AboutLoader {
 public:
  // `http_client` defaults to a fresh real client, kept for every load; `image_prefix` to
  // about_image_prefix().
  explicit AboutContentClient(std::string url, std::shared_ptr<HttpClient> http_client = nullptr,
                              std::optional<std::string> image_prefix = std::nullopt);
  std::string load() override;

  inline static constexpr auto TIMEOUT = std::chrono::seconds(5);

 private:
  std::string url_;
  std::shared_ptr<HttpClient> http_client_;
  std::string image_prefix_;
};

}  // namespace pemble
