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

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in.size() == 3 ? std::string("/") : in.substr(3);
      const auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

std::string MergePaths(const UrlParts& base, const std::string& ref) {
  if (base.hasAuthority && base.path.empty()) return "/" + ref;
  const auto slash = base.path.rfind('/');
  return slash == std::string::npos ? ref : base.path.substr(0, slash + 1) + ref;
}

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
    p.authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  p.path = rest;
  return p;
}

std::string JoinUrl(const UrlParts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.hasAuthority) s += "//" + p.authority;
  s += p.path;
  if (p.hasQuery) s += "?" + p.query;
  if (p.hasFragment) s += "#" + p.fragment;
  return s;
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  const UrlParts r = ParseUrl(reference);
  if (!r.scheme.empty()) {
    UrlParts t = r;
    t.path = RemoveDotSegments(r.path);
    return JoinUrl(t);
  }
  const UrlParts b = ParseUrl(base);
  UrlParts t;
  t.scheme = b.scheme;
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  if (r.hasAuthority) {
    t.hasAuthority = true;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.hasQuery = r.hasQuery;
    t.query = r.query;
    return JoinUrl(t);
  }
  t.hasAuthority = b.hasAuthority;
  t.authority = b.authority;
  if (r.path.empty()) {
    t.path = b.path;
    t.hasQuery = r.hasQuery || b.hasQuery;
    t.query = r.hasQuery ? r.query : b.query;
  } else {
    t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : MergePaths(b, r.path));
    t.hasQuery = r.hasQuery;
    t.query = r.query;
  }
  return JoinUrl(t);
}

std::string LocalPathToFileUrl(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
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

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace webview
