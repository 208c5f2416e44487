// For tests of the disc lookup: shorter time limits for its exchange with the
// web service, so that a peer that stalls fails the query quickly.
#pragma once

#include <chrono>

#include "musicbrainz/mb_c.h"

namespace musicbrainz::testing {

// Zero restores a limit's default. Process-wide.
MB_API void SetTimeLimits(std::chrono::milliseconds idle, std::chrono::milliseconds whole);

}  // namespace musicbrainz::testing
