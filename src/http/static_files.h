#pragma once
// A folder of built front-end files served in HTML mode: a folder request gets
// the folder's index.html, any other unknown path is not found (no fallback to
// the index page), and nothing outside the folder is ever served — not through
// "..", its encoded forms, nor symbolic links that resolve outside. Files go
// out with a content security policy that runs only the front end's own
// scripts, and with nosniff so that no file is read as another type.
#include <filesystem>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

class StaticFolder {
 public:
  // Throws std::invalid_argument when `folder` is not a directory.
  explicit StaticFolder(const std::filesystem::path& folder);

  // `rest` is the encoded request path below the mount prefix ("" or
  // "/assets/app.js"); `request_path` is the whole encoded path, used to
  // redirect "/docs" to "/docs/" so that relative links in its index resolve.
  Response serve(std::string_view rest, std::string_view request_path) const;

 private:
  std::filesystem::path root_;  // symbolic links resolved
};

// Media type by file extension; "application/octet-stream" when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace orvik::http
