/*
 * Turns a device string into a disc id with libdiscid. An empty string or a drive letter reads the
 * default drive. A path to a regular file is parsed as a table of contents and handed to
 * discid_put. Any other path is read as a drive. ReadTocFile fills a 100-entry offset array in the
 * layout discid_put takes: the lead-out at index 0 and track t at index t. Every failure comes
 * back as text in DiscRead.error, with ok left false.
 */
#include "disc.h"

#include <discid/discid.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/open_regular.h"

namespace musicbrainz {
namespace {

// Frees the reader through discid_free when the pointer leaves scope, so each early return in
// ReadDisc releases it.
struct DiscIdDeleter {
  void operator()(DiscId* d) const { discid_free(d); }
};
using DiscPtr = std::unique_ptr<DiscId, DiscIdDeleter>;

// "D", "D:" or "D:\" name a drive the Windows way: here, the default drive.
bool IsDriveLetter(const std::string& s) {
  // Examples: "D", "d:", "E:\" and "E:/" pass; "", "DE", "D:x" and "1:" fail.
  if (s.empty() || s.size() > 3 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  if (s.size() >= 2 && s[1] != ':') return false;
  if (s.size() == 3 && s[2] != '\\' && s[2] != '/') return false;
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A table-of-contents file: first track, last track, lead-out, then the
// offset of each track; '#' starts a comment that runs to the end of its line.
bool ReadTocFile(const std::string& path, int& first, int& last, int offsets[100], std::string& error) {
  // A table of contents is a few hundred bytes: anything much longer is not one.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  const int fd = files::OpenRegularFile(path.c_str());
  if (fd < 0) {
    error = "cannot open the table of contents \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  // One byte past the limit is read, so a file of exactly kMaxBytes is accepted while a longer one
  // shows up as got > kMaxBytes.
  std::string raw(kMaxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::read(fd, &raw[got], raw.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxBytes) {
    error = "the table of contents \"" + path + "\" is too long";
    return false;
  }
  raw.resize(got);
  std::string text;
  std::istringstream lines(raw);
  std::string line;
  // Each line loses everything from its first '#', and the rest are joined with spaces. A trailing
  // carriage return is whitespace, so it drops out when the words are split.
  while (std::getline(lines, line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    text += line;
    text += ' ';
  }
  std::vector<long> numbers;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    // Only plain decimal numbers from 0 to INT_MAX pass. "12abc", "-5" and a value strtol cannot
    // hold are refused.
    if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) {
      error = "the table of contents \"" + path + "\" holds \"" + word + "\", not a sector number";
      return false;
    }
    numbers.push_back(v);
  }
  // The file must hold three numbers plus one per track. Example: "1 3 200000 150 20000 40000" has
  // first 1 and last 3, so it needs 3 - 1 + 1 + 3 = 6 numbers, and it has 6.
  if (numbers.size() < 3 || numbers[0] < 1 || numbers[1] < numbers[0] || numbers[1] > 99 ||
      numbers.size() != static_cast<std::size_t>(numbers[1] - numbers[0] + 1) + 3) {
    error = "the table of contents \"" + path +
            "\" must hold the first track, the last track, the lead-out and one offset per track";
    return false;
  }
  first = static_cast<int>(numbers[0]);
  last = static_cast<int>(numbers[1]);
  // Slots outside first..last stay zero. For the example, offsets[0]=200000, offsets[1]=150 and
  // offsets[3]=40000.
  for (int i = 0; i < 100; ++i) offsets[i] = 0;
  offsets[0] = static_cast<int>(numbers[2]);
  for (int t = first; t <= last; ++t) offsets[t] = static_cast<int>(numbers[static_cast<std::size_t>(t - first) + 3]);
  return true;
}

}  // namespace

DiscRead ReadDisc(const std::string& device) {
  DiscRead r;
  DiscPtr disc(discid_new());
  if (!disc) {
    r.error = "cannot make a disc reader";
    return r;
  }
  // The drive-letter test comes before the file test, so a file named "D" in the working directory
  // is still taken as the default drive.
  if (!device.empty() && !IsDriveLetter(device) && IsRegularFile(device)) {
    int first = 0;
    int last = 0;
    int offsets[100];
    if (!ReadTocFile(device, first, last, offsets, r.error)) return r;
    if (!discid_put(disc.get(), first, last, offsets)) {
      r.error = std::string("the table of contents \"") + device + "\" is not valid: " +
                discid_get_error_msg(disc.get());
      return r;
    }
  } else {
    const char* path = (device.empty() || IsDriveLetter(device)) ? discid_get_default_device() : device.c_str();
    if (!discid_read_sparse(disc.get(), path, 0)) {
      r.error = std::string("cannot read the disc in \"") + (path ? path : "") + "\": " +
                discid_get_error_msg(disc.get());
      return r;
    }
  }
  const char* id = discid_get_id(disc.get());
  // A null or empty id counts as a failure, so ok is true only with a non-empty id.
  if (!id || !*id) {
    r.error = "no disc id for \"" + device + "\"";
    return r;
  }
  r.ok = true;
  r.id = id;
  return r;
}

}  // namespace musicbrainz
