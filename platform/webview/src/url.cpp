/*
 * Splits URLs into scheme, authority, path, query and fragment, and converts between local paths
 * and file URLs. ParseUrl strips the scheme that SchemeOf finds, and FileUrlToPath builds on
 * ParseUrl and percent-decodes the path that LocalPathToFileUrl encoded.
 */
#include "url.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace webview {
namespace {

bool IsSchemeChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

// Value of one hex digit in either case; -1 marks a non-hex character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string SchemeOf(const std::string& url) {
  std::size_t i = 0;
  while (i < url.size() && IsSchemeChar(url[i], i == 0)) ++i;
  // No leading letter, or a run that ends without ':' (as in "abc" or "/a:b"), means no scheme.
  if (i == 0 || i >= url.size() || url[i] != ':') return {};
  // "c:/path" is a Windows drive, not a scheme.
  if (i == 1) return {};
  std::string s = url.substr(0, i);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

UrlParts ParseUrl(const std::string& url) {
  UrlParts p;
  std::string rest = url;
  p.scheme = SchemeOf(url);
  if (!p.scheme.empty()) rest.erase(0, p.scheme.size() + 1);
  // The fragment is cut before the query, so in "a#b?c" the '?' stays in the fragment "b?c".
  const auto hash = rest.find('#');
  if (hash != std::string::npos) {
    p.hasFragment = true;
    p.fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  const auto question = rest.find('?');
  if (question != std::string::npos) {
    p.hasQuery = true;
    p.query = rest.substr(question + 1);
    rest.erase(question);
  }
  if (rest.rfind("//", 0) == 0) {
    p.hasAuthority = true;
    const auto slash = rest.find('/', 2);
    // "///a/b" finds '/' at index 2: empty authority, path "/a/b". "//h" with no slash gives
    // authority "h" and an empty path.
    p.authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  p.path = rest;
  return p;
}

std::string LocalPathToFileUrl(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When no absolute path can be formed, the given text is encoded as it stands.
  const std::string text = ec ? path : absolute.lexically_normal().generic_string();
  std::string url = "file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

bool FileUrlToPath(const std::string& url, std::string* path) {
  const UrlParts p = ParseUrl(url);
  if (p.scheme != "file") return false;
  if (p.hasAuthority && !p.authority.empty() && p.authority != "localhost") return false;
  std::string out;
  for (std::size_t i = 0; i < p.path.size(); ++i) {
    const char c = p.path[i];
    // Only a '%' followed by two hex digits is decoded; "%zz", or a '%' without two characters
    // after it, is copied as written.
    if (c == '%' && i + 2 < p.path.size() + 0 && HexValue(p.path[i + 1]) >= 0 && HexValue(p.path[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(p.path[i + 1]) * 16 + HexValue(p.path[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  *path = out;
  return !out.empty();
}

}  // namespace webview
