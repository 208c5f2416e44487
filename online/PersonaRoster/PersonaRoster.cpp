/*
 * On each call, fills linked children with the signed-in Steam user's ids, persona name and logon
 * state, the friend list as index/id/name elements, whether the product app is owned, and the
 * current game language. Each instance counts as one user of the shared Steam start. The
 * constructor starts it, copy and assignment pass the count through steam::AdoptStartOf, and the
 * destructor stops it only when this instance's flag is set. CallChannel fetches every child once
 * and, apart from the initialized flag, writes only to children that are linked.
 */
#include "PersonaRoster.h"

#include <cstdio>

#include "kestrum/plugin.h"
#include "kit/CkString.h"
#include "steam/service.h"
#include "steam/steam_api.h"

#ifndef PRODUCT_APP_ID
#error "PRODUCT_APP_ID comes from the build's productAppId setting"
#endif

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("FAE073E5-FDEE-4AA3-8EE6-D6E66A017523");
constexpr const char* kTypeName = "PersonaRoster";
// Taken from the build; compilation stops with an error when PRODUCT_APP_ID is not defined.
constexpr AppId_t productAppId = PRODUCT_APP_ID;

// The enumerator order is the link order of kLinks; kLinkCount is twelve.
enum Link {
  kUserId,
  kUserName,
  kDirectOnly,
  kFriendIndex,
  kFriendNames,
  kFriendIds,
  kLoggedOn,
  kGameId,
  kGameOwned,
  kInitialized,
  kLanguage,
  kSteamId64,
  kLinkCount
};

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("steamuseridstring"),
    kestrum::TextLink("steamusername"),
    kestrum::ValueLink("Direct Friends Only?"),
    kestrum::ValueLink("Array Index"),
    kestrum::TextLink("Array FriendUsernames"),
    kestrum::TextLink("Array FriendIDStrings"),
    kestrum::ValueLink("isLoggedOn?"),
    kestrum::ValueLink("IN: Gameid"),
    kestrum::ValueLink("OUT: isGameOwned?"),
    kestrum::ValueLink("OUT: Steam Initialized?"),
    kestrum::TextLink("OUT: LANG"),
    kestrum::TextLink("OUT: Steamid64"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

// These are the flag masks passed to GetFriendCount and GetFriendByIndex; the "Direct Friends
// Only?" link picks between them.
constexpr int kAllFriends = 0xFFFF;
constexpr int kDirectFriends = 4;

// The account id is the low 32 bits of the Steam id, written signed.
void AccountIdText(std::uint64_t steamId, char (&buffer)[256]) {
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<std::int32_t>(static_cast<std::uint32_t>(steamId)));
}

// kit is cleared first so no earlier name stays in it, and the child is switched to wide text
// before the UTF-16 string is set.
void SetWide(Vyr_Channel* child, CkString& kit, const char* utf8) {
  kit.clear();
  kit.appendUtf8(utf8);
  auto* text = kestrum::AsText(child);
  text->SetIfUseWChar(true);
  text->SetWString(kit.getUtf16());
}

}  // namespace

KESTRUM_PLUGIN(PersonaRoster, kIdentity, kLinks, kLinkCount)

// The service is one per process: every instance whose start succeeded counts
// as one user of it, and only those stop it again.
PersonaRoster::PersonaRoster() : steamInitialized(false) {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  steamInitialized = steam::StartShared();
}

// The copy starts uncounted, and AdoptStartOf decides from the source's flag whether it now counts
// as a user.
PersonaRoster::PersonaRoster(const PersonaRoster& other) : Vyr_Channel(other), steamInitialized(false) {
  steamInitialized = steam::AdoptStartOf(false, other.steamInitialized);
}

// Self-assignment returns early so the instance's own flag is not handed to AdoptStartOf as both
// the old and the source value.
PersonaRoster& PersonaRoster::operator=(const PersonaRoster& other) {
  if (this == &other) return *this;
  Vyr_Channel::operator=(other);
  steamInitialized = steam::AdoptStartOf(steamInitialized, other.steamInitialized);
  return *this;
}

PersonaRoster::~PersonaRoster() {
  if (steamInitialized) steam::StopShared();
}

void PersonaRoster::DoDependencyInit(Vyr_List* list) {
  for (const char* dll : {"MSVCR71.dll", "MSVCP71.dll", "steam_api.dll"}) AddDLLDepend(dll, list);
}

// Counts the digits first, puts the terminator at that count, then fills digits from the right.
// For example, 255 in base 16 gives count 2 and "FF", and 0 gives "0". Returns null for a null
// buffer or a base outside 2 to 16. The buffer must hold the digits plus one byte, which is up to
// 65 bytes in base 2.
char* PersonaRoster::uint64_to_string(std::uint64_t value, char* buffer, int base) {
  if (!buffer || base < 2 || base > 16) return nullptr;
  const auto b = static_cast<std::uint64_t>(base);
  int count = 1;
  for (std::uint64_t v = value / b; v != 0; v /= b) ++count;
  buffer[count] = '\0';
  int pos = count;
  do {
    buffer[--pos] = "0123456789ABCDEF"[value % b];
    value /= b;
  } while (value != 0);
  return buffer;
}

void PersonaRoster::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    // Unlinked children come back null and are checked before each optional write below.
    Vyr_Channel* c[kLinkCount];
    for (int i = 0; i < kLinkCount; ++i) c[i] = GetChild(i);

    // Without a successful start, only the initialized flag is written, as 0.
    if (!steamInitialized) {
      kestrum::SetFloat(c[kInitialized], 0.0f);
      return;
    }
    CkString kit;
    kestrum::SetFloat(c[kInitialized], 1.0f);

    ISteamUser* user = SteamUser();
    ISteamFriends* friends = SteamFriends();
    ISteamApps* apps = SteamApps();
    if (!user || !friends || !apps) return;  // not while this instance's start is counted

    const std::uint64_t steamId = user->GetSteamID();
    char buffer[256] = {};
    AccountIdText(steamId, buffer);
    if (c[kUserId]) kestrum::AsText(c[kUserId])->SetString(buffer);
    if (c[kSteamId64]) {
      char id64[256] = {};
      uint64_to_string(steamId, id64, 10);
      kestrum::AsText(c[kSteamId64])->SetString(id64);
    }
    if (c[kUserName]) SetWide(c[kUserName], kit, friends->GetPersonaName());
    if (c[kLoggedOn]) kestrum::SetFloat(c[kLoggedOn], user->BLoggedOn() ? 1.0f : 0.0f);

    // The same mask is used for the count and for every GetFriendByIndex call, so the indexes stay
    // within the counted list.
    const int mask = kestrum::IsOn(c[kDirectOnly]) ? kDirectFriends : kAllFriends;
    const int count = friends->GetFriendCount(mask);
    // Friend arrays are written only when all three are linked; the index is set before each id
    // and name so both land at element i.
    if (c[kFriendIndex] && c[kFriendNames] && c[kFriendIds]) {
      for (int i = 0; i < count; ++i) {
        const std::uint64_t friendId = friends->GetFriendByIndex(i, mask);
        kestrum::SetIndexed(c[kFriendIndex], i);
        char idText[256] = {};
        AccountIdText(friendId, idText);
        kestrum::AsText(c[kFriendIds])->SetString(idText);
        SetWide(c[kFriendNames], kit, friends->GetFriendPersonaName(friendId));
      }
    }

    // Ownership is checked for productAppId, and both the game id and the owned links must be
    // connected.
    if (c[kGameId] && c[kGameOwned]) {
      if (apps->BIsSubscribedApp(productAppId)) {
        hostEngine->InfoMessage("STEAM: game is owned");
        kestrum::SetFloat(c[kGameOwned], 1.0f);
      } else {
        hostEngine->InfoMessage("STEAM: game is NOT owned");
        kestrum::SetFloat(c[kGameOwned], 0.0f);
      }
    }
    if (c[kLanguage]) kestrum::AsText(c[kLanguage])->SetString(apps->GetCurrentGameLanguage());
  });
}
