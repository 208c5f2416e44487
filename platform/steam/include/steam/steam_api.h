// The player service the Steam channels talk to: entry points, interfaces,
// callback records and the callback holder. Here it is a local service whose
// player, friends, stats and achievements come from a profile file
// (docs/steam-profile.md). While the service is not started every interface
// accessor returns null, and a call on an interface answers false, 0 or "".
#pragma once

#include <cstdint>

#define STEAM_EXPORT __attribute__((visibility("default")))

using AppId_t = std::uint32_t;

// Starts the service for the process; false when there is no usable profile.
// A second start while it runs succeeds without reading the profile again.
STEAM_EXPORT bool SteamAPI_Init();
STEAM_EXPORT void SteamAPI_Shutdown();
// Delivers the callbacks that are due to the registered holders, on this thread.
STEAM_EXPORT void SteamAPI_RunCallbacks();

class CCallbackBase;
STEAM_EXPORT void SteamAPI_RegisterCallback(CCallbackBase* holder, int callbackId);
STEAM_EXPORT void SteamAPI_UnregisterCallback(CCallbackBase* holder);

// The answer to RequestCurrentStats; result 1 means success.
struct UserStatsReceived_t {
  static constexpr int kCallbackId = 1101;
  std::uint64_t gameId;
  std::int32_t result;
  std::uint64_t userId;
};
static_assert(sizeof(UserStatsReceived_t) == 24, "record size");

// The gamepad text input closed; submitted is non-zero when the user submitted.
struct GamepadTextInputDismissed_t {
  static constexpr int kCallbackId = 714;
  bool submitted;
  std::uint32_t submittedTextLength;
};
static_assert(sizeof(GamepadTextInputDismissed_t) == 8, "record size");

class STEAM_EXPORT ISteamUser {
 public:
  std::uint64_t GetSteamID();  // the account id is the low 32 bits
  bool BLoggedOn();
};

class STEAM_EXPORT ISteamFriends {
 public:
  // UTF-8, owned by the service until it shuts down.
  const char* GetPersonaName();
  // Friends whose relationship flags share a bit with the mask.
  int GetFriendCount(int flags);
  std::uint64_t GetFriendByIndex(int index, int flags);  // 0 outside the count
  const char* GetFriendPersonaName(std::uint64_t steamId);  // "" for a stranger
  void ActivateGameOverlayToWebPage(const char* url);
};

class STEAM_EXPORT ISteamApps {
 public:
  bool BIsSubscribedApp(AppId_t appId);
  const char* GetCurrentGameLanguage();
};

class STEAM_EXPORT ISteamUserStats {
 public:
  bool RequestCurrentStats();
  bool GetStat(const char* name, std::int32_t* value);
  bool SetStat(const char* name, std::int32_t value);
  bool GetAchievement(const char* name, bool* achieved);
  bool SetAchievement(const char* name);
  // Writes stats and achievements back to the profile.
  bool StoreStats();
};

class STEAM_EXPORT ISteamUtils {
 public:
  bool ShowGamepadTextInput(int passwordMode, int lineMode, const char* description, std::uint32_t charMax);
  // Counts the terminator.
  std::uint32_t GetEnteredGamepadTextLength();
  // False when nothing was submitted or the text and its terminator do not fit.
  bool GetEnteredGamepadTextInput(char* text, std::uint32_t size);
};

STEAM_EXPORT ISteamUser* SteamUser();
STEAM_EXPORT ISteamFriends* SteamFriends();
STEAM_EXPORT ISteamApps* SteamApps();
STEAM_EXPORT ISteamUserStats* SteamUserStats();  // also null when the profile offers no stats
STEAM_EXPORT ISteamUtils* SteamUtils();

// A holder of one callback record type, called during SteamAPI_RunCallbacks.
class STEAM_EXPORT CCallbackBase {
 public:
  CCallbackBase() = default;
  CCallbackBase(const CCallbackBase&) = delete;
  CCallbackBase& operator=(const CCallbackBase&) = delete;
  virtual ~CCallbackBase();
  virtual void Run(void* record) = 0;
  virtual int GetCallbackSizeBytes() const = 0;
  bool IsRegistered() const { return registered_; }

 private:
  friend void SteamAPI_RegisterCallback(CCallbackBase*, int);
  friend void SteamAPI_UnregisterCallback(CCallbackBase*);
  friend void SteamAPI_RunCallbacks();
  bool registered_ = false;
  int callbackId_ = 0;
};

// Bound to an object and one of its member functions; registered while bound
// to both, unregistered when destroyed.
template <class Owner, class Record>
class CCallback : public CCallbackBase {
 public:
  using Handler = void (Owner::*)(Record*);
  CCallback(Owner* owner, Handler handler) { Register(owner, handler); }
  ~CCallback() override { SteamAPI_UnregisterCallback(this); }

  void Register(Owner* owner, Handler handler) {
    if (IsRegistered()) SteamAPI_UnregisterCallback(this);
    owner_ = owner;
    handler_ = handler;
    if (owner_ && handler_) SteamAPI_RegisterCallback(this, Record::kCallbackId);
  }
  void Run(void* record) override {
    if (owner_ && handler_) (owner_->*handler_)(static_cast<Record*>(record));
  }
  int GetCallbackSizeBytes() const override { return static_cast<int>(sizeof(Record)); }

 private:
  Owner* owner_ = nullptr;
  Handler handler_ = nullptr;
};
