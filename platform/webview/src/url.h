// URL handling of the web view: schemes, local paths and file URLs.
#pragma once

#include <string>

namespace webview {

struct UrlParts {
  std::string scheme;     // lower case, without ':'
  bool hasAuthority = false;
  std::string authority;  // host[:port], without "//"
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

UrlParts ParseUrl(const std::string& url);
// The scheme in lower case, or empty for a URL without one.
std::string SchemeOf(const std::string& url);
// A scheme-less URL names a local file relative to the working folder: its file URL.
std::string LocalPathToFileUrl(const std::string& path);
// The local path of a file URL (percent-decoded, without query or fragment);
// false for another host than the local one.
bool FileUrlToPath(const std::string& url, std::string* path);

}  // namespace webview
