// Asking the web service which releases hold a disc, and turning its answer
// into the resource graph the selectors walk.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "result_model.h"

namespace musicbrainz {

struct Endpoint {
  std::string host = "musicbrainz.org";
  int port = 80;
};

// What the lookup takes from the web service before it gives up: the lookup
// holds the caller's thread, so a peer that sends too much, nothing, or a
// trickle must not hold it for long.
struct AnswerLimits {
  std::size_t bytes = std::size_t{16} << 20;
  std::chrono::milliseconds idle{22000};   // without a byte (connecting included)
  std::chrono::milliseconds whole{60000};  // the whole exchange
};
AnswerLimits& Limits();

// KESTRUM_MUSICBRAINZ_SERVER: "host" or "host:port"; the public service when
// unset. False with a reason when the setting cannot be read.
bool EndpointFromEnvironment(Endpoint& endpoint, std::string& error);

// The root resource holds MB_NS_MM "albumList", one album per release that
// holds the disc. Throws std::runtime_error with one line of text when the
// service cannot be asked or its answer cannot be used.
std::shared_ptr<Resource> LookupDisc(const Endpoint& endpoint, const std::string& discId);

}  // namespace musicbrainz
