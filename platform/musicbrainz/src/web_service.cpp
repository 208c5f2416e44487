/*
 * Looks a disc id up on the MusicBrainz web service and turns the answer into the resource graph.
 * LookupDisc fetches the discid resource over HTTP with libcurl. It has libxml2 check the answer
 * before libmusicbrainz5 parses it. It then maps each release to an album with its title, ASIN,
 * creator, release event and the tracks of the medium holding the disc. Fetch applies the size and
 * time limits from the process-wide Limits() and paces requests to hosts under musicbrainz.org.
 * Every failure leaves as a std::runtime_error with one line of text.
 */
#include "web_service.h"

#include <musicbrainz5/Artist.h>
#include <musicbrainz5/ArtistCredit.h>
#include <musicbrainz5/Disc.h>
#include <musicbrainz5/Medium.h>
#include <musicbrainz5/MediumList.h>
#include <musicbrainz5/Metadata.h>
#include <musicbrainz5/NameCredit.h>
#include <musicbrainz5/NameCreditList.h>
#include <musicbrainz5/Recording.h>
#include <musicbrainz5/Release.h>
#include <musicbrainz5/ReleaseList.h>
#include <musicbrainz5/Track.h>
#include <musicbrainz5/TrackList.h>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "musicbrainz/queries.h"
#include "musicbrainz/testing.h"

namespace musicbrainz {
namespace {

const char kResourceBase[] = "https://musicbrainz.org/";

std::shared_ptr<Resource> Named(const std::string& kind, const std::string& id) {
  auto r = std::make_shared<Resource>();
  if (!id.empty()) r->uri = kResourceBase + kind + "/" + id;
  return r;
}

// An artist credit as one creator: the first credited artist's resource,
// titled with the whole credit as it is printed ("A feat. B").
std::shared_ptr<Resource> Creator(const MusicBrainz5::CArtistCredit* credit) {
  if (!credit || !credit->NameCreditList()) return nullptr;
  const MusicBrainz5::CNameCreditList& names = *credit->NameCreditList();
  std::string printed;
  std::string firstId;
  // Each credit adds its printed name, or the artist's name when that is empty, then its join
  // phrase. So "A" with " feat. " followed by "B" gives "A feat. B". The id comes from the first
  // credit that has an artist.
  for (int i = 0; i < names.NumItems(); ++i) {
    const MusicBrainz5::CNameCredit* n = names.Item(i);
    if (!n) continue;
    std::string name = n->Name();
    if (name.empty() && n->Artist()) name = n->Artist()->Name();
    if (firstId.empty() && n->Artist()) firstId = n->Artist()->ID();
    printed += name + n->JoinPhrase();
  }
  if (firstId.empty() && printed.empty()) return nullptr;
  auto artist = Named("artist", firstId);
  if (!printed.empty()) artist->SetText(MB_NS_DC "title", printed);
  return artist;
}

const MusicBrainz5::CMedium* MediumOf(const MusicBrainz5::CRelease& release, const std::string& discId) {
  const MusicBrainz5::CMediumList* media = release.MediumList();
  if (!media || media->NumItems() == 0) return nullptr;
  for (int i = 0; i < media->NumItems(); ++i) {
    const MusicBrainz5::CMedium* m = media->Item(i);
    if (m && m->ContainsDiscID(discId)) return m;
  }
  // When no medium lists the disc id, the first medium stands in.
  return media->Item(0);
}

std::shared_ptr<Resource> Album(const MusicBrainz5::CRelease& release, const std::string& discId) {
  auto album = Named("release", release.ID());
  if (!release.Title().empty()) album->SetText(MB_NS_DC "title", release.Title());
  if (!release.ASIN().empty()) album->SetText(MB_NS_AZ "Asin", release.ASIN());
  auto albumArtist = Creator(release.ArtistCredit());
  if (albumArtist) album->SetResource(MB_NS_DC "creator", albumArtist);

  // An empty list still answers "[COUNT]" with 0.
  album->properties[MB_NS_MM "releaseDateList"].kind = Value::Kind::kList;
  // A release gives at most one event, so this list holds zero or one item.
  if (!release.Date().empty() || !release.Country().empty()) {
    auto event = std::make_shared<Resource>();
    if (!release.Date().empty()) event->SetText(MB_NS_DC "date", release.Date());
    if (!release.Country().empty()) event->SetText(MB_NS_MM "country", release.Country());
    album->Append(MB_NS_MM "releaseDateList", event);
  }

  // Marked as a list before it is filled, so a release with no medium or no tracks still counts 0.
  album->properties[MB_NS_MM "trackList"].kind = Value::Kind::kList;
  const MusicBrainz5::CMedium* medium = MediumOf(release, discId);
  const MusicBrainz5::CTrackList* tracks = medium ? medium->TrackList() : nullptr;
  for (int i = 0; tracks && i < tracks->NumItems(); ++i) {
    const MusicBrainz5::CTrack* t = tracks->Item(i);
    if (!t) continue;
    const MusicBrainz5::CRecording* rec = t->Recording();
    auto track = Named("recording", rec ? rec->ID() : std::string());
    std::string title = t->Title();
    if (title.empty() && rec) title = rec->Title();
    if (!title.empty()) track->SetText(MB_NS_DC "title", title);
    // The creator falls back from the track's credit to the recording's credit, then to the album
    // artist, which several tracks may then share.
    auto artist = Creator(t->ArtistCredit());
    if (!artist && rec) artist = Creator(rec->ArtistCredit());
    if (!artist) artist = albumArtist;
    if (artist) track->SetResource(MB_NS_DC "creator", artist);
    album->Append(MB_NS_MM "trackList", track);
  }
  return album;
}

// One exchange with the web service, bounded by Limits(): what went wrong
// comes back as one line of text.
struct Exchange {
  std::string body;
  std::size_t limit = 0;
  bool tooLarge = false;
  bool idle = false;
  bool tooLong = false;
  std::chrono::milliseconds idleLimit{0}, wholeLimit{0};
  std::chrono::steady_clock::time_point start, lastByte;
  curl_off_t seen = 0;
};

std::size_t Take(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // The body never grows past limit, so this is the room left. Returning 0 instead of n makes
  // libcurl abort with a write error; tooLarge tells Fetch the reason.
  if (n > x.limit - x.body.size()) {
    x.tooLarge = true;
    return 0;  // ends the transfer
  }
  x.body.append(data, n);
  return n;
}

int Watch(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  const auto t = std::chrono::steady_clock::now();
  // now is the number of bytes received so far. Any change moves lastByte, so idle measures the
  // time since the last new data, not since the start.
  if (now != x.seen) {
    x.seen = now;
    x.lastByte = t;
  }
  x.idle = t - x.lastByte > x.idleLimit;
  x.tooLong = t - x.start > x.wholeLimit;
  // A nonzero return makes libcurl abort the transfer; the flags tell Fetch which limit ran out.
  return x.idle || x.tooLong ? 1 : 0;
}

std::string Seconds(std::chrono::milliseconds d) {
  // 30000 ms prints as "30 s" and 1500 ms as "1500 ms".
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// The public service asks for no more than one request a second.
void KeepPace(const Endpoint& endpoint) {
  const std::string suffix = "musicbrainz.org";
  const std::string& h = endpoint.host;
  if (h.size() < suffix.size() || h.compare(h.size() - suffix.size(), suffix.size(), suffix) != 0) return;
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point last;
  std::lock_guard<std::mutex> lock(mutex);
  const auto next = last + std::chrono::seconds(1);
  // The first call finds last at the clock's zero and goes straight through. Later calls sleep
  // until one second after the previous request. The lock is held while sleeping, so concurrent
  // lookups queue one behind another.
  if (last.time_since_epoch().count() != 0) std::this_thread::sleep_until(next);
  last = std::chrono::steady_clock::now();
}

std::string Fetch(const Endpoint& endpoint, const std::string& target, long& status) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  KeepPace(endpoint);

  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  const bool bracket = endpoint.host.find(':') != std::string::npos && endpoint.host.front() != '[';
  const std::string url = "http://" + (bracket ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
                          std::to_string(endpoint.port) + target;
  Exchange x;
  const AnswerLimits limits = Limits();
  x.limit = limits.bytes;
  x.idleLimit = limits.idle;
  x.wholeLimit = limits.whole;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("cannot make a web request");
  CURL* e = curl.get();
  char reason[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "kestrum-1.0");
  // Keeps libcurl from using signals for its timeouts, which matters when lookups run on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, reason);
  // Connecting may take as long as the idle limit. After that, Watch enforces both limits.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.idle.count()));
  // An answer that declares its size fails before any body byte arrives; Take catches answers that
  // do not declare one.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.bytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Take);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Watch);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
  x.start = x.lastByte = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(e);
  // The checks run in this order: size, whole time, then idle. When both time limits have run out,
  // the whole-time message wins. bytes >> 20 rounds down to whole MiB.
  if (x.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    throw std::runtime_error("the answer of the web service at " + where + " is larger than " +
                             std::to_string(limits.bytes >> 20) + " MiB");
  if (x.tooLong) throw std::runtime_error("the web service at " + where + " took longer than " + Seconds(limits.whole));
  if (x.idle || code == CURLE_OPERATION_TIMEDOUT)
    throw std::runtime_error("the web service at " + where + " sent nothing for " + Seconds(limits.idle));
  if (code != CURLE_OK) {
    long os = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os);
    // The reason prefers the system's errno text, then libcurl's own buffer, then the generic text
    // for the code.
    const std::string why = os != 0 ? std::strerror(static_cast<int>(os)) : (*reason ? reason : curl_easy_strerror(code));
    throw std::runtime_error("cannot ask the web service at " + where + ": " + why);
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return std::move(x.body);
}

// Parses the answer with the XML library's messages kept from standard
// error: the first of them, if any, comes back as the reason.
//
// The model's parser (libmusicbrainz5's XMLRootNode::parseString) hands the
// text to xmlParseMemory and, when no document comes back, copies the message
// of xmlGetLastError() without looking whether there is one. libxml2 makes no
// parser for a text of no bytes, so an empty answer gives no document and no
// error: a null error, and the host ends with SIGSEGV (or, on a thread where an
// earlier parse failed, that parse's message stands for this one). So libxml2
// reads the answer first, and the model's parser sees only a well-formed
// document with a root element.
XMLNode* ParseQuietly(const std::string& xml, std::string& error) {
  struct Collector {
    std::string first;
    static void Note(void* self, xmlErrorPtr e) {
      auto& c = *static_cast<Collector*>(self);
      // Only the first message at error level or worse is kept, and warnings are ignored. Trailing
      // newlines and spaces are cut before the line number is added.
      if (!e || !c.first.empty() || e->level < XML_ERR_ERROR) return;
      std::string m = e->message ? e->message : "an error";
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      c.first = m + " (line " + std::to_string(e->line) + ")";
    }
  } collector;
  const xmlStructuredErrorFunc before = xmlStructuredError;
  void* beforeContext = xmlStructuredErrorContext;
  xmlSetStructuredErrorFunc(&collector, &Collector::Note);
  struct Restore {
    xmlStructuredErrorFunc f;
    void* c;
    // Puts the previous handler back on every return path, including the early refusals.
    ~Restore() { xmlSetStructuredErrorFunc(c, f); }
  } restore{before, beforeContext};
  const auto refuse = [&](const std::string& why) -> XMLNode* {
    error = !collector.first.empty() ? collector.first : why;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return nullptr;
  };

  // libxml2's own words for a document without a root element.
  const std::string noRoot = "Document is empty (line 1)";
  if (xml.empty()) return refuse(noRoot);
  // xmlReadMemory takes an int length, so a longer answer is refused instead of cut.
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) return refuse("the answer is too large to read");
  {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!doc || !collector.first.empty()) return refuse("not XML (line 1)");
    if (!xmlDocGetRootElement(doc.get())) return refuse(noRoot);
  }

  XMLResults results;
  XMLNode* top = XMLRootNode::parseString(xml, &results);
  if (results.code != eXMLErrorNone || !collector.first.empty()) {
    error = !collector.first.empty() ? collector.first
                                     : (results.message.empty() ? "not XML" : results.message);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  }
  // The node comes back even when error is set. LookupDisc owns it through a unique_ptr and tests
  // error before using it.
  return top;
}

}  // namespace

bool EndpointFromEnvironment(Endpoint& endpoint, std::string& error) {
  endpoint = Endpoint{};
  const char* env = std::getenv("KESTRUM_MUSICBRAINZ_SERVER");
  if (!env || !*env) return true;
  std::string s = env;
  // The last colon splits host from port: "localhost:5000" gives host localhost and port 5000.
  // ":80", "host:", "host:0" and "host:70000" are refused, and a value without a colon keeps the
  // default port.
  const std::size_t colon = s.rfind(':');
  if (colon == std::string::npos) {
    endpoint.host = s;
    return true;
  }
  const std::string port = s.substr(colon + 1);
  char* end = nullptr;
  errno = 0;
  const long p = std::strtol(port.c_str(), &end, 10);
  if (colon == 0 || port.empty() || *end != '\0' || errno != 0 || p < 1 || p > 65535) {
    error = "KESTRUM_MUSICBRAINZ_SERVER \"" + s + "\" is not host or host:port";
    return false;
  }
  endpoint.host = s.substr(0, colon);
  endpoint.port = static_cast<int>(p);
  return true;
}

std::shared_ptr<Resource> LookupDisc(const Endpoint& endpoint, const std::string& discId) {
  long status = 0;
  const std::string answer =
      Fetch(endpoint, "/ws/2/discid/" + discId + "?inc=artists+artist-credits+recordings", status);
  // A 404 means the service knows no release on this disc. Any other status except 200 is an error
  // too.
  if (status == 404) throw std::runtime_error("no release on " + endpoint.host + " holds the disc " + discId);
  if (status != 200) throw std::runtime_error("the web service answered with HTTP status " + std::to_string(status));

  std::string parseError;
  std::unique_ptr<XMLNode> top(ParseQuietly(answer, parseError));
  if (!parseError.empty()) throw std::runtime_error("the web service's answer could not be read: " + parseError);
  // The parser hands back the document's top element.
  const bool isMetadata = top && !top->isEmpty() && top->getName() && std::strcmp(top->getName(), "metadata") == 0;
  // A top element other than metadata is read as empty metadata, which has no disc and so fails
  // below.
  const XMLNode metadataNode = isMetadata ? XMLNode(*top) : XMLNode::emptyNode();
  const MusicBrainz5::CMetadata metadata(metadataNode);

  auto root = std::make_shared<Resource>();
  // A list from the start, so "[COUNT]" gives 0 when the disc has no releases.
  root->properties[MB_NS_MM "albumList"].kind = Value::Kind::kList;
  const MusicBrainz5::CDisc* disc = metadata.Disc();
  if (!disc) throw std::runtime_error("the web service answered without the disc " + discId);
  const MusicBrainz5::CReleaseList* releases = disc->ReleaseList();
  for (int i = 0; releases && i < releases->NumItems(); ++i) {
    const MusicBrainz5::CRelease* release = releases->Item(i);
    if (release) root->Append(MB_NS_MM "albumList", Album(*release, discId));
  }
  return root;
}

AnswerLimits& Limits() {
  static AnswerLimits limits;
  return limits;
}

namespace testing {

void SetTimeLimits(std::chrono::milliseconds idle, std::chrono::milliseconds whole) {
  const AnswerLimits defaults;
  // Zero or a negative value falls back to the default of a freshly made AnswerLimits. The new
  // limits apply to later exchanges.
  Limits().idle = idle.count() > 0 ? idle : defaults.idle;
  Limits().whole = whole.count() > 0 ? whole : defaults.whole;
}

}  // namespace testing
}  // namespace musicbrainz
