// Asking the web service which releases hold a disc, and turning its answer
// into the resource graph the selectors walk.
#pragma once

#include <memory>
#include <string>

#include "result_model.h"

namespace musicbrainz {

struct Endpoint {
  std::string host = "musicbrainz.org";
  int port = 80;
};

// KESTRUM_MUSICBRAINZ_SERVER: "host" or "host:port"; the public service when
// unset. False with a reason when the setting cannot be read.
bool EndpointFromEnvironment(Endpoint& endpoint, std::string& error);

// The root resource holds MB_NS_MM "albumList", one album per release that
// holds the disc. Throws what the web-service client throws.
std::shared_ptr<Resource> LookupDisc(const Endpoint& endpoint, const std::string& discId);

}  // namespace musicbrainz
