/*
 * Drives the Steam API from a channel. Each run reads the mode child and either pumps callbacks
 * (0), requests the current stats (1), unlocks an achievement (2), sets a stat (3), opens an
 * overlay page (10) or shows the gamepad text input (11). The constructor joins a shared service
 * start that the destructor leaves. The two callback holders route service records to
 * OnStatsReceived and OnBigPictureTextInputClosed, and those run during a mode-0 pump. So the
 * answer to a mode-1 request or a mode-11 input only reaches the outputs on a later mode-0 run.
 */
#include "AchievementRelay.h"

#include <cstdint>
#include <vector>

#include "kestrum/plugin.h"
#include "steam/service.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("4E4BBF00-24FA-4792-802E-2EA81C4742A8");
constexpr const char* kTypeName = "AchievementRelay";

// These values are the link indexes and must keep the order of kLinks.
enum Link {
  kMode,
  kAchievementCount,
  kAchievementIndex,
  kAchievementNames,
  kAchievementStates,
  kStatName,
  kStatValue,
  kUnlock,
  kInitialized,
  kPadDescription,
  kPadPassword,
  kPadMultiline,
  kPadMax,
  kPadVisible,
  kPadText,
  kOverlayUrl,
  kLinkCount
};

// The label names modes 0 to 3, but CallChannel also serves 10 and 11.
constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::ValueLink("0-cllbk,1-get,2-setach,3-setstat"),
    kestrum::ValueLink("AchievmentArraySize"),
    kestrum::ValueLink("Achievement Array Index"),
    kestrum::TextLink("IN: Achievement Names"),
    kestrum::ValueLink("OUT: Achievement States"),
    kestrum::TextLink("IN: Stat name"),
    kestrum::ValueLink("Stat Value"),
    kestrum::TextLink("Achievement to Unlock"),
    kestrum::ValueLink("OUT: Steam Initialized?"),
    kestrum::TextLink("Daisywheel Description"),
    kestrum::ValueLink("Daisywheel bPassword?"),
    kestrum::ValueLink("Daisywheel bMultiline?"),
    kestrum::ValueLink("Daisywheel Max"),
    kestrum::ValueLink("out: Daisywheel Visible?"),
    kestrum::TextLink("out: Daisywheel text"),
    kestrum::TextLink("url for overlay"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

constexpr const char* kNoStats = "SteamUserStats returned NULL";

// The most text a submitted gamepad input may bring, whatever length the
// service reports (a length of 0xFFFFFFFF would wrap the buffer size to 0).
constexpr std::uint32_t kMaxEnteredText = 64 * 1024;

// Expects a text child and hands out the child's string pointer without copying it.
const char* TextOf(Vyr_Channel* child) { return kestrum::AsText(child)->GetString(); }

}  // namespace

KESTRUM_PLUGIN(AchievementRelay, kIdentity, kLinks, kLinkCount)

AchievementRelay::AchievementRelay()
    : statsReceivedCallback(this, &AchievementRelay::OnStatsReceived),
      textInputClosedCallback(this, &AchievementRelay::OnBigPictureTextInputClosed),
      steamInitialized(false) {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  // If the start fails the flag stays false, and every run then only reports 0 as the initialized
  // output.
  steamInitialized = steam::StartShared();
}

// A copy's holders call the copy, and the copy counts as one more user.
AchievementRelay::AchievementRelay(const AchievementRelay& other)
    : Vyr_Channel(other),
      statsReceivedCallback(this, &AchievementRelay::OnStatsReceived),
      textInputClosedCallback(this, &AchievementRelay::OnBigPictureTextInputClosed),
      steamInitialized(false) {
  // The copy joins as a user only if the source had started. Its own holders are bound to the
  // copy, not to the source.
  steamInitialized = steam::AdoptStartOf(false, other.steamInitialized);
}

AchievementRelay& AchievementRelay::operator=(const AchievementRelay& other) {
  if (this == &other) return *this;
  Vyr_Channel::operator=(other);
  // The callback holders are left alone, so they keep calling this instance. Only the start state
  // follows the source.
  steamInitialized = steam::AdoptStartOf(steamInitialized, other.steamInitialized);
  return *this;
}

// The holders go before the service may stop, so nothing reaches this
// instance once it is going; the service stops with its last user.
AchievementRelay::~AchievementRelay() {
  SteamAPI_UnregisterCallback(&textInputClosedCallback);
  SteamAPI_UnregisterCallback(&statsReceivedCallback);
  if (steamInitialized) steam::StopShared();
}

void AchievementRelay::DoDependencyInit(Vyr_List* list) {
  for (const char* dll : {"MSVCR71.dll", "MSVCP71.dll", "steam_api.dll"}) AddDLLDepend(dll, list);
}

void AchievementRelay::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Vyr_Channel* mode = GetChild(kMode);
    Vyr_Channel* c[kLinkCount] = {};
    // Only links from the stat name onward are fetched here. The achievement links are read by
    // OnStatsReceived.
    for (int i = kStatName; i < kLinkCount; ++i) c[i] = GetChild(i);

    // Without a start the run stops before reading the mode, so nothing is asked of the service.
    if (!steamInitialized) {
      kestrum::SetFloat(c[kInitialized], 0.0f);
      return;
    }
    kestrum::SetFloat(c[kInitialized], 1.0f);
    if (!mode) return;

    // The mode is truncated toward zero, so 1.99 picks 1, 3.7 picks 3 and -0.5 picks 0.
    switch (kestrum::TruncOr(mode, 0)) {
      case 0:
        // Queued service records are handed to the two handlers here and nowhere else.
        SteamAPI_RunCallbacks();
        break;
      case 1: {
        ISteamUserStats* stats = SteamUserStats();
        ISteamUser* user = SteamUser();
        // A missing stats interface is reported before the logon check, and each case logs exactly
        // one line.
        if (!stats) {
          hostEngine->ErrorMessage(kNoStats);
        } else if (!user || !user->BLoggedOn()) {
          hostEngine->ErrorMessage("Steam BLoggedOn failed");
        } else if (stats->RequestCurrentStats()) {
          hostEngine->InfoMessage("stat request sent to steam api");
        } else {
          hostEngine->InfoMessage("stat request failed");
        }
        break;
      }
      case 2:
        if (c[kUnlock]) {
          ISteamUserStats* stats = SteamUserStats();
          if (!stats) {
            hostEngine->ErrorMessage(kNoStats);
            break;
          }
          // Storing right after the set makes each unlock persist at once, without waiting for
          // another run.
          stats->SetAchievement(TextOf(c[kUnlock]));
          stats->StoreStats();
        }
        break;
      case 3:
        if (c[kStatName] && c[kStatValue]) {
          // Read as a truncated integer, so a stat value of -1.5 is set as -1.
          const std::int32_t value = kestrum::TruncOr(c[kStatValue], 0);
          ISteamUserStats* stats = SteamUserStats();
          if (!stats) {
            hostEngine->ErrorMessage(kNoStats);
            break;
          }
          stats->SetStat(TextOf(c[kStatName]), value);
          stats->StoreStats();
        }
        break;
      case 10:
        if (c[kOverlayUrl]) {
          if (ISteamFriends* friends = SteamFriends()) friends->ActivateGameOverlayToWebPage(TextOf(c[kOverlayUrl]));
        }
        break;
      case 11:
        // The input is shown only when all four input links are filled. The visible and text
        // writes below happen either way.
        if (c[kPadDescription] && c[kPadPassword] && c[kPadMultiline] && c[kPadMax]) {
          const int password = kestrum::IsOn(c[kPadPassword]) ? 1 : 0;
          const int multiline = kestrum::IsOn(c[kPadMultiline]) ? 1 : 0;
          const char* description = TextOf(c[kPadDescription]);
          // A negative maximum wraps when cast to unsigned: -1 becomes 0xFFFFFFFF.
          const auto charMax = static_cast<std::uint32_t>(kestrum::TruncOr(c[kPadMax], 0));
          if (ISteamUtils* utils = SteamUtils()) utils->ShowGamepadTextInput(password, multiline, description, charMax);
        }
        // Reports 1 and clears the old text now. When the input closes, the handler overwrites
        // these with 2 and the text, -1 or -2.
        if (c[kPadVisible] && c[kPadText]) {
          kestrum::SetFloat(c[kPadVisible], 1.0f);
          kestrum::AsText(c[kPadText])->SetString("");
        }
        break;
      default:
        break;
    }
  });
}

void AchievementRelay::OnStatsReceived(UserStatsReceived_t* record) {
  kestrum::GuardOperation(*this, "OnStatsReceived", [this, record] {
    // Only a result of 1 counts as success. Any other result logs one line and leaves every output
    // as it was.
    if (!record || record->result != 1) {
      hostEngine->ErrorMessage("Failed getting Trelvo stats. Schema implemented?");
      return;
    }
    Vyr_Channel* c[kLinkCount] = {};
    // Fetches the links from the achievement count through the stat value, the only ones this
    // handler uses.
    for (int i = kAchievementCount; i <= kStatValue; ++i) c[i] = GetChild(i);
    const bool achievements = c[kAchievementCount] && c[kAchievementIndex] && c[kAchievementNames] &&
                              c[kAchievementStates];
    const bool stat = c[kStatName] && c[kStatValue];
    // If neither group of links is complete, the handler returns without looking up the interface
    // or logging anything.
    if (!achievements && !stat) return;
    ISteamUserStats* stats = SteamUserStats();
    if (!stats) {
      hostEngine->ErrorMessage(kNoStats);
      return;
    }

    if (achievements) {
      // Each pass sets the index child to i before reading a name and writing a state, so children
      // that follow that index address element i. A count of 2.9 gives passes 0 and 1; a count of
      // 0 or less gives none.
      const std::int32_t n = kestrum::TruncOr(c[kAchievementCount], 0);
      for (std::int32_t i = 0; i < n; ++i) {
        kestrum::SetIndexed(c[kAchievementIndex], i);
        bool unlocked = false;
        stats->GetAchievement(TextOf(c[kAchievementNames]), &unlocked);
        kestrum::SetFloat(c[kAchievementStates], unlocked ? 1.0f : 0.0f);
      }
    }
    if (stat) {
      std::int32_t value = 0;
      // An unknown stat name leaves the value at 0, which is then written out.
      stats->GetStat(TextOf(c[kStatName]), &value);
      kestrum::SetFloat(c[kStatValue], static_cast<float>(value));
    }
  });
}

void AchievementRelay::OnBigPictureTextInputClosed(GamepadTextInputDismissed_t* record) {
  kestrum::GuardOperation(*this, "OnBigPictureTextInputClosed", [this, record] {
    Vyr_Channel* visible = GetChild(kPadVisible);
    Vyr_Channel* text = GetChild(kPadText);
    if (!visible || !text || !record) return;
    // A dismissed input reports -1. A submitted one reports 2, then either delivers the text or
    // drops to -2 if the text cannot be fetched.
    if (!record->submitted) {
      kestrum::SetFloat(visible, -1.0f);
      return;
    }
    kestrum::SetFloat(visible, 2.0f);
    ISteamUtils* utils = SteamUtils();
    std::uint32_t length = utils ? utils->GetEnteredGamepadTextLength() : 0;
    // For example, a reported length of 4294967295 becomes 65536 and the buffer gets 65537 bytes.
    // A length of 0 gives a one-byte buffer.
    if (length > kMaxEnteredText) length = kMaxEnteredText;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    if (utils && utils->GetEnteredGamepadTextInput(buffer.data(), length)) {
      // Terminates the string at the length asked for, whatever the service wrote.
      buffer[length] = '\0';
      kestrum::AsText(text)->SetString(buffer.data());
    } else {
      kestrum::SetFloat(visible, -2.0f);
    }
  });
}
