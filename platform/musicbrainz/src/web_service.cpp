#include "web_service.h"

#include <musicbrainz5/Artist.h>
#include <musicbrainz5/ArtistCredit.h>
#include <musicbrainz5/Disc.h>
#include <musicbrainz5/Medium.h>
#include <musicbrainz5/MediumList.h>
#include <musicbrainz5/Metadata.h>
#include <musicbrainz5/NameCredit.h>
#include <musicbrainz5/NameCreditList.h>
#include <musicbrainz5/Query.h>
#include <musicbrainz5/Recording.h>
#include <musicbrainz5/Release.h>
#include <musicbrainz5/ReleaseList.h>
#include <musicbrainz5/Track.h>
#include <musicbrainz5/TrackList.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "musicbrainz/queries.h"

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
  if (!release.Date().empty() || !release.Country().empty()) {
    auto event = std::make_shared<Resource>();
    if (!release.Date().empty()) event->SetText(MB_NS_DC "date", release.Date());
    if (!release.Country().empty()) event->SetText(MB_NS_MM "country", release.Country());
    album->Append(MB_NS_MM "releaseDateList", event);
  }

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
    auto artist = Creator(t->ArtistCredit());
    if (!artist && rec) artist = Creator(rec->ArtistCredit());
    if (!artist) artist = albumArtist;
    if (artist) track->SetResource(MB_NS_DC "creator", artist);
    album->Append(MB_NS_MM "trackList", track);
  }
  return album;
}

}  // namespace

bool EndpointFromEnvironment(Endpoint& endpoint, std::string& error) {
  endpoint = Endpoint{};
  const char* env = std::getenv("KESTRUM_MUSICBRAINZ_SERVER");
  if (!env || !*env) return true;
  std::string s = env;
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
  MusicBrainz5::CQuery query("kestrum-1.0", endpoint.host, endpoint.port);
  MusicBrainz5::CQuery::tParamMap params;
  params["inc"] = "artists artist-credits recordings";
  MusicBrainz5::CMetadata metadata = query.Query("discid", discId, "", params);

  auto root = std::make_shared<Resource>();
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

}  // namespace musicbrainz
