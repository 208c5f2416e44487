/*
 * Looks up the disc whose device or table-of-contents path is in the first link, using the
 * MusicBrainz C library, and writes what it finds into indexed children. For each track, the index
 * child is set first and then the paired text child receives the title or artist. CallChannel runs
 * QueryCD under the host's guard. QueryCD checks that all five children are linked, opens one
 * Query for the whole lookup, queries the disc, and then walks every album in the answer. The
 * artist mode is decided once and carries over from album to album, and each album's selections
 * are backed out of before the next album is selected.
 */
#include "DiscMetadataLookup.h"

#include <cstdint>
#include <cstring>

#include "kestrum/plugin.h"
#include "musicbrainz/mb_c.h"
#include "musicbrainz/queries.h"

namespace {

// The same GUID serves as both type and base type in kIdentity, which the type test checks.
constexpr GUID kTypeGuid = kestrum::MakeGuid("4414B537-18A4-4F3E-8AB6-A289D9F86E94");
constexpr const char* kTypeName = "DiscMetadataLookup";

// The enumerators double as link indexes, so their order must match kLinks; kLinkCount is five.
enum Link { kDrive, kTrackIndex, kTrackNames, kArtistIndex, kArtistNames, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("IN: Drive Letter"),
    kestrum::ValueLink("Index_TrackNames"),
    kestrum::TextLink("TrackNames"),
    kestrum::ValueLink("Index_ArtistNames"),
    kestrum::TextLink("ArtistNames"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Plain};

constexpr int kTextSize = 256;

// The query object, stopped and freed on every way out of a lookup.
class Query {
 public:
  // mb_New may yield null; both the destructor and QueryCD check for that.
  Query() : o_(mb_New()) {}
  ~Query() {
    if (!o_) return;
    mb_WSAStop(o_);
    mb_Delete(o_);
  }
  // Copying is deleted so that only one Query ever stops and deletes a given object.
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  musicbrainz_t get() const { return o_; }

 private:
  musicbrainz_t o_;
};

}  // namespace

KESTRUM_PLUGIN(DiscMetadataLookup, kIdentity, kLinks, kLinkCount)

DiscMetadataLookup::DiscMetadataLookup() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

// Copies hold no state of their own beyond the base channel.
DiscMetadataLookup::DiscMetadataLookup(const DiscMetadataLookup& other) = default;

DiscMetadataLookup& DiscMetadataLookup::operator=(const DiscMetadataLookup& other) = default;

DiscMetadataLookup::~DiscMetadataLookup() = default;

// No fields of this type are saved or loaded; both calls go straight to the base channel.
bool DiscMetadataLookup::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool DiscMetadataLookup::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void DiscMetadataLookup::DoDependencyInit(Vyr_List* list) {
  // The three libraries are registered in this order, which the type test checks.
  for (const char* dll : {"libmusicbrainz.dll", "MSVCR71.dll", "MSVCP71.dll"}) AddDLLDepend(dll, list);
}

void DiscMetadataLookup::CallChannel() {
  // The 0 or 1 from QueryCD is dropped here; only direct callers see it.
  kestrum::GuardRun(*this, [this] { QueryCD(); });
}

int DiscMetadataLookup::QueryCD() {
  int result = 0;  // stays 0 when the lookup is abandoned half-way
  kestrum::GuardOperation(*this, "QueryCD", [this, &result] {
    // GetChild yields null for a link left unconnected.
    Vyr_Channel* drive = GetChild(kDrive);
    Vyr_Channel* trackIndex = GetChild(kTrackIndex);
    Vyr_Channel* trackNames = GetChild(kTrackNames);
    Vyr_Channel* artistIndex = GetChild(kArtistIndex);
    Vyr_Channel* artistNames = GetChild(kArtistNames);
    // A missing child ends the call with 1 before any query object is made or any request is sent.
    if (!drive || !trackIndex || !trackNames || !artistIndex || !artistNames) {
      result = 1;
      return;
    }

    bool various = false;  // once per lookup, not per album
    Query query;
    musicbrainz_t o = query.get();
    // Without a query object there is one error line, and result stays 0.
    if (!o) {
      hostEngine->ErrorMessage("DiscMetadataLookup: cannot make a query object");
      return;
    }
    mb_WSAInit(o);
    // With UTF-8 output off, the tests expect an accented UTF-8 title to arrive with one byte for
    // the accented letter.
    mb_UseUTF8(o, 0);
    mb_SetDepth(o, 4);
    // The drive child's text is passed as the device, and the tests pass a table-of-contents file
    // path here.
    mb_SetDevice(o, kestrum::AsText(drive)->GetString());

    char data[kTextSize];
    // data is emptied first so the error line is empty if the library writes nothing into it;
    // result stays 0.
    if (!mb_Query(o, MB_QUERY_CDINFO)) {
      data[0] = '\0';
      mb_GetQueryError(o, data, kTextSize);
      hostEngine->ErrorMessage(data);
      return;
    }

    // Counts are the library's; 64-bit loop counters keep the largest one from overflowing.
    for (int album = 1; mb_Select1(o, MB_SEL_ALBUM_ITEM, album); ++album) {
      // An album without a resource stops the whole loop, so later albums are never read, and
      // result still ends as 1.
      if (!mb_GetResultData(o, MB_SELECT_RESOURCE, data, kTextSize)) {
        hostEngine->ErrorMessage("Album not found");
        break;
      }
      hostEngine->InfoMessage("Album Found");
      if (mb_GetResultData(o, MB_SEL_ALBUM_TITLE, data, kTextSize)) hostEngine->InfoMessage("Album name found");

      const int count = mb_GetResultInt(o, MB_SEL_TRACK_COUNT);
      // The message is only for counts from 1 to 99; a count of 100 still has all its tracks
      // written below.
      if (count >= 1 && count <= 99) hostEngine->InfoMessage("NumTracks found");

      char firstCreator[kTextSize] = {};
      // Each track's creator is compared with the first one's. The first difference sets various
      // and ends the scan, while a creator that cannot be read ends the scan without changing the
      // flag.
      for (std::int64_t t = 1; t <= count; ++t) {
        if (!mb_GetResultData1(o, MB_SEL_TRACK_CREATOR, data, kTextSize, static_cast<int>(t))) break;
        if (t == 1) {
          std::memcpy(firstCreator, data, kTextSize);
        } else if (std::strcmp(data, firstCreator) != 0) {
          various = true;
          break;
        }
      }

      if (!various) {
        // With a single artist, track 1's artist name is written at every index from 0 to count-1
        // before any title; for example, three tracks give three index/name pairs with the same
        // name.
        if (mb_GetResultData1(o, MB_SEL_TRACK_ARTIST_NAME, data, kTextSize, 1)) {
          for (std::int64_t t = 1; t <= count; ++t) {
            kestrum::SetIndexed(artistIndex, t - 1);
            kestrum::AsText(artistNames)->SetString(data);
          }
        }
        if (mb_GetResultData1(o, MB_SEL_TRACK_CREATOR, data, kTextSize, 1)) hostEngine->InfoMessage("Artist ID found");
      }

      if (mb_GetResultData(o, MB_SEL_ASIN, data, kTextSize)) hostEngine->InfoMessage("Amazon asin found");

      const int dates = mb_GetResultInt(o, MB_SEL_RELEASE_DATE_COUNT);
      // Each date item is selected and then backed out of, so the next date and the track queries
      // after this loop are read from the album level.
      for (std::int64_t d = 1; d <= dates && mb_Select1(o, MB_SEL_RELEASE_DATE_ITEM, static_cast<int>(d)); ++d) {
        if (mb_GetResultData(o, MB_SEL_RELEASE_DATE, data, kTextSize)) hostEngine->InfoMessage("Release date found");
        if (mb_GetResultData(o, MB_SEL_RELEASE_COUNTRY, data, kTextSize)) {
          hostEngine->InfoMessage("Release country found");
        }
        mb_Select(o, MB_SELECT_BACK);
      }

      // Titles stop at the first track whose title cannot be read, so a missing second title
      // leaves only index 0 written. When various is set, each track's own artist follows its
      // title at the same index.
      for (std::int64_t t = 1; t <= count; ++t) {
        if (!mb_GetResultData1(o, MB_SEL_TRACK_TITLE, data, kTextSize, static_cast<int>(t))) break;
        kestrum::SetIndexed(trackIndex, t - 1);
        kestrum::AsText(trackNames)->SetString(data);
        if (various && mb_GetResultData1(o, MB_SEL_TRACK_ARTIST_NAME, data, kTextSize, static_cast<int>(t))) {
          kestrum::SetIndexed(artistIndex, t - 1);
          kestrum::AsText(artistNames)->SetString(data);
        }
      }
      // Backs out of the album so that the next mb_Select1 picks the following album item.
      mb_Select(o, MB_SELECT_BACK);
    }
    // Reached after the album loop however it ended, including when no album was found.
    result = 1;
  });
  return result;
}
