/*
 * Checks and splits the server text that InternetConnectA takes. Three shapes are accepted: a
 * bracketed IPv6 address with an optional port, a bare IPv6 address, or a host name or IPv4
 * address with an optional port. The host is given in the form it takes inside a URL, and any
 * other text is refused.
 */
#include "server_name.h"

#include <cctype>

namespace http {
namespace {

bool ParsePort(std::string_view digits, unsigned* port) {
  // The five-digit cap keeps v from overflowing; "0" and "65536" are both refused.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *port = v;
  return true;
}

bool IsIpv6(std::string_view s) {
  // Needs a colon and allows only hex digits, colons and dots, so "::1" passes; the number of
  // groups is not checked.
  if (s.find(':') == std::string_view::npos) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

bool IsHostName(std::string_view s) {
  // An IPv4 address passes as a host name; ".." is refused because it would make an empty label.
  if (s.empty() || s.size() > 253 || s[0] == '.' || s[0] == '-') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  return s.find("..") == std::string_view::npos;
}

}  // namespace

bool ParseServerName(std::string_view text, ServerName* out) {
  ServerName name;
  // "[::1]:8080" → address "::1", rest ":8080", urlHost "[::1]", port 8080; anything after ']'
  // other than ":port" is refused.
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view address = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!IsIpv6(address)) return false;
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), &name.port))) return false;
    name.urlHost = "[" + std::string(address) + "]";
  } else if (text.find(':') != text.rfind(':')) {
    // Two colons or more: a bare IPv6 address, which leaves no room for a port.
    if (!IsIpv6(text)) return false;
    name.urlHost = "[" + std::string(text) + "]";
  } else {
    std::size_t colon = text.find(':');
    // With no colon, colon is npos and substr takes the whole text as the host.
    std::string_view host = text.substr(0, colon);
    if (!IsHostName(host)) return false;
    if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), &name.port)) return false;
    name.urlHost = std::string(host);
  }
  *out = std::move(name);
  return true;
}

}  // namespace http
