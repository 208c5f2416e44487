// The server text InternetConnectA accepts: a host name, an IPv4 address or
// an IPv6 address (bracketed when a port follows), then optionally ":port".
#pragma once

#include <string>
#include <string_view>

namespace http {

struct ServerName {
  std::string urlHost;  // as it goes into a URL: an IPv6 address in brackets
  unsigned port = 0;    // 0: none given
};

bool ParseServerName(std::string_view text, ServerName* out);

}  // namespace http
