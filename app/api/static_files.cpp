/*
 * Answers a request for a front-end file by turning its path segments into a file below the given
 * root. The method and the spelling of the path are checked before the disk is touched. The path
 * is then built, resolved through links and compared with the root, and only after that is the
 * file read. Apart from a wrong method, each refusal gives the same 404 text, so a client cannot
 * tell which check stopped it.
 */
#include "api/static_files.h"

#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "api/routing.h"
#include "support/text.h"

namespace pemble {

namespace {

// Keys are lower case and keep their dot, because the lookup passes a lower-cased path extension,
// which includes the dot. A key such as "js" or ".JS" would never match.
const std::map<std::string, std::string>& media_types_by_extension() {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  return types;
}

// Compares whole components, so "/a/dist2" is not within "/a/dist" although its text begins the
// same way. The test is lexical and needs both paths canonical. A path equal to the root passes.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

ApiResponse serve_static(const std::optional<std::filesystem::path>& root,
                         const ApiRequest& request, const std::vector<std::string>& segments) {
  if (!root) return text_response(404, "Not Found");
  if (request.method != "GET" && request.method != "HEAD") {
    ApiResponse response = text_response(405, "Method Not Allowed");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  // Files come only from the front end's directory: no parent or current segments, no
  // backslashes, no NUL, no encoded dots, and nothing that resolves outside the directory through
  // a link.
  const std::string raw = ascii_lower(request.raw_path);
  // Looks at the undecoded path, lower-cased so that "%5C" and "%5c" both match. An encoded dot is
  // refused even in a harmless place: "app%2Ejs" gives 404.
  if (raw.find("%2e") != std::string::npos || raw.find("%5c") != std::string::npos ||
      raw.find("%00") != std::string::npos || raw.find('\\') != std::string::npos) {
    return text_response(404, "Not Found");
  }
  std::filesystem::path relative;
  for (const std::string& segment : segments) {
    // The slash test matters to the join below: appending an absolute path with /= replaces what
    // stands on its left, root included.
    if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
        segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) {
      return text_response(404, "Not Found");
    }
    // Empty segments are skipped, so "assets", "", "app.js" becomes assets/app.js. With no
    // segments at all the candidate is the root itself, which leads to its index.html.
    if (!segment.empty()) relative /= segment;
  }
  std::error_code error;
  std::filesystem::path candidate = *root / relative;
  if (std::filesystem::is_directory(candidate, error)) candidate /= "index.html";
  // canonical needs an existing file, so a missing one is reported through `error`. Appending
  // index.html first means that a link at that name is resolved and checked too.
  const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
  if (error || !is_within(resolved, *root) || !std::filesystem::is_regular_file(resolved, error)) {
    return text_response(404, "Not Found");
  }
  std::ifstream file(resolved, std::ios::binary);
  if (!file) return text_response(404, "Not Found");
  ApiResponse response;
  response.status = 200;
  response.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  const auto& types = media_types_by_extension();
  // The extension is the resolved file's: a link named "logo" to logo.png is sent as image/png.
  const auto type = types.find(ascii_lower(resolved.extension().string()));
  response.content_type = type == types.end() ? "application/octet-stream" : type->second;
  return response;
}

}  // namespace pemble
