#pragma once

// The front end's files, served behind the API routes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"

namespace pemble {

// The file the path names under the front end's directory (`root`, canonical; nullopt when there
// is none), its media type from its extension ("index.html" for a directory). Files come only from
// that directory: 404 "Not Found" for parent or current segments, backslashes, NUL, encoded dots
// and anything that resolves outside it through a link; 405 with Allow for methods but GET and
// HEAD.
ApiResponse serve_static(const std::optional<std::filesystem::path>& root,
                         const ApiRequest& request, const std::vector<std::string>& segments);

}  // namespace pemble
