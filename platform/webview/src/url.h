// URL handling of the web view: resolution of references against a base
// (RFC 3986, section 5), local paths and file URLs, and HTML escaping.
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
std::string JoinUrl(const UrlParts& parts);
// reference resolved against an absolute base; an absolute reference stays as it is.
std::string ResolveUrl(const std::string& base, const std::string& reference);
// The scheme in lower case, or empty for a URL without one.
std::string SchemeOf(const std::string& url);
// A scheme-less URL names a local file relative to the working folder: its file URL.
std::string LocalPathToFileUrl(const std::string& path);
// The local path of a file URL (percent-decoded, without query or fragment);
// false for another host than the local one.
bool FileUrlToPath(const std::string& url, std::string* path);
std::string EscapeHtml(const std::string& text);

}  // namespace webview
