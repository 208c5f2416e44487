// Reading a disc's table of contents (from a drive, or from a file that
// stands for a disc) and computing its disc id.
#pragma once

#include <string>

namespace musicbrainz {

struct DiscRead {
  bool ok = false;
  std::string id;     // the disc id the web service knows the disc by
  std::string error;  // why it failed
};

// `device`: a drive letter ("D:", the default drive), a device path or the
// path of a table-of-contents file (UTF-8).
DiscRead ReadDisc(const std::string& device);

}  // namespace musicbrainz
