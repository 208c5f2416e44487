// AchievementRelay against the local player service and a real profile file.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profile.h"
#include "recording_text.h"
#include "steam/service.h"
#include "steam/steam_api.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
using online_test::AddRecordingText;
using online_test::RecordingText;
using steam_test::ProfileFile;
using steam_test::SampleProfile;

namespace {

// Mirrors the plug-in's link order, so child i of Rig goes to link i.
enum Link {
  kMode, kAchievementCount, kAchievementIndex, kAchievementNames, kAchievementStates, kStatName, kStatValue,
  kUnlock, kInitialized, kPadDescription, kPadPassword, kPadMultiline, kPadMax, kPadVisible, kPadText,
  kOverlayUrl, kLinkCount
};

// Fills every link with a fresh child. The recording children log their writes to trace, and the
// states array follows the index child with -1 in each slot so untouched elements show. The
// initial values are chosen to be visible: count 2.9, password 0.5, max -1, initialized -1.
struct Rig {
  Trace trace;
  Fixture fx;
  Vyr_Channel* relay = fx.Make("AchievementRelay");
  Zel_FloatChannel* mode = fx.Float(0);
  Zel_FloatChannel* count = fx.Float(2.9f);
  RecordingFloat* index = AddRecordingFloat(fx, trace, "index");
  Zel_StringChannel* names = fx.Text("");
  Zel_FloatChannel* states = fx.FloatArray(index, {-1, -1, -1});
  Zel_StringChannel* statName = fx.Text("Score");
  RecordingFloat* statValue = AddRecordingFloat(fx, trace, "stat");
  Zel_StringChannel* unlock = fx.Text("ACH_WIN");
  Zel_FloatChannel* initialized = fx.Float(-1);
  Zel_StringChannel* description = fx.Text("Your name?");
  Zel_FloatChannel* password = fx.Float(0.5f);
  Zel_FloatChannel* multiline = fx.Float(0);
  Zel_FloatChannel* padMax = fx.Float(-1);
  RecordingFloat* visible = AddRecordingFloat(fx, trace, "visible");
  RecordingText* padText = AddRecordingText(fx, trace, "padText", "old");
  Zel_StringChannel* url = fx.Text("https://example.org/news");

  // The link indexes listed in skip are left empty.
  explicit Rig(std::vector<int> skip = {}) {
    names->BindIndex(index);
    names->SetElements({{"ACH_WIN", {}, false}, {"ACH_PLAY", {}, false}, {"ACH_UNKNOWN", {}, false}});
    // Set through the base class so that setting the start value of 55 is not traced.
    statValue->Zel_FloatChannel::SetFloat(55);
    Vyr_Channel* kids[kLinkCount] = {mode, count, index, names, states, statName, statValue, unlock, initialized,
                                     description, password, multiline, padMax, visible, padText, url};
    for (int i = 0; i < kLinkCount; ++i) {
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) fx.Link(relay, i, kids[i]);
    }
    // Clears the lines logged while linking, so each test sees only its own.
    fx.ClearLog();
  }
  // Clears the trace before the run, so its entries hold only this run's writes.
  void Run(float m) {
    mode->SetFloat(m);
    trace.Clear();
    fx.Run(relay);
  }
};

// True only when the interface exists, the lookup succeeds and the achievement is unlocked.
bool Achieved(const char* name) {
  bool on = false;
  return SteamUserStats() && SteamUserStats()->GetAchievement(name, &on) && on;
}

// Reads 0 when the interface or the stat is missing.
std::int32_t Stat(const char* name) {
  std::int32_t v = 0;
  if (SteamUserStats()) SteamUserStats()->GetStat(name, &v);
  return v;
}

TEST(AchievementRelay, TypeLinksAndDependencies) {
  ProfileFile profile;
  Rig rig;
  const TypeInfo* t = rig.fx.engine.FindOrLoadType("AchievementRelay");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "4E4BBF00-24FA-4792-802E-2EA81C4742A8");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_STREQ(rig.relay->GetChannelName(), "AchievementRelay");
  const char* want[] = {"0-cllbk,1-get,2-setach,3-setstat", "AchievmentArraySize", "Achievement Array Index",
                        "IN: Achievement Names", "OUT: Achievement States", "IN: Stat name", "Stat Value",
                        "Achievement to Unlock", "OUT: Steam Initialized?", "Daisywheel Description",
                        "Daisywheel bPassword?", "Daisywheel bMultiline?", "Daisywheel Max",
                        "out: Daisywheel Visible?", "out: Daisywheel text", "url for overlay"};
  // 1 marks a Text link and 0 a Value link, listed by link index.
  const bool text[] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1};
  const auto& links = ChannelGraph::DeclaredLinks(rig.relay);
  ASSERT_EQ(links.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i]);
    EXPECT_STREQ(links[i].acceptedType.typeName, text[i] ? "Text" : "Value");
    EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
  }
  const auto& deps = rig.fx.engine.Graph().RecordOf(rig.relay)->dependencies.entries;
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_EQ(deps[2].library, "steam_api.dll");
}

// Each case uses a fresh profile and rig, and a stats request is pending before the run. The
// effects are told apart by what each leaves behind: a pump writes -7 to the stat value, a request
// logs info, an unlock sets ACH_WIN, a stat write stores 55, and the overlay and pad record the
// page. Modes 4, 9, 12, -1, NaN and 1e10 do nothing, yet every case still reports 1 as
// initialized.
TEST(AchievementRelay, ModeTable) {
  struct Case {
    float mode;
    const char* effect;  // "" for none
  };
  const Case cases[] = {{0.9f, "pump"},   {-0.5f, "pump"},  {0, "pump"},     {1.99f, "request"}, {2, "unlock"},
                        {3.7f, "stat"},   {10, "overlay"},  {11, "pad"},     {4, ""},  {9, ""},  {12, ""},
                        {-1, ""},         {std::nanf(""), ""}, {1e10f, ""}};
  int n = 0;
  for (const Case& c : cases) {
    ProfileFile profile;
    Rig rig;
    const std::string page = "https://example.org/" + std::to_string(++n);
    rig.url->SetString(page.c_str());
    rig.description->SetString(page.c_str());
    ASSERT_TRUE(SteamUserStats()->RequestCurrentStats());  // due, for a pump to deliver

    rig.Run(c.mode);
    std::vector<std::string> effects;
    if (rig.statValue->Zel_FloatChannel::GetFloat() == -7.0f) effects.push_back("pump");
    if (!rig.fx.Infos().empty()) effects.push_back("request");
    if (Achieved("ACH_WIN")) effects.push_back("unlock");
    if (Stat("Score") == 55) effects.push_back("stat");
    if (steam::OverlayPage() == page) effects.push_back("overlay");
    if (steam::LastGamepadRequest().description == page) effects.push_back("pad");
    const std::vector<std::string> want = *c.effect ? std::vector<std::string>{c.effect} : std::vector<std::string>{};
    EXPECT_EQ(effects, want) << "mode " << c.mode;
    EXPECT_EQ(rig.initialized->GetFloat(), 1.0f);
  }
}

TEST(AchievementRelay, WithoutTheServiceOnlyReportsIt) {
  ProfileFile profile;
  ::setenv("KESTRUM_STEAM_PROFILE", (profile.Dir() + "/none.json").c_str(), 1);
  Rig rig;
  const std::uint64_t refused = steam::RefusedCalls();
  // Every mode only writes 0 to the initialized output. Nothing is traced, nothing is logged and
  // no service call is refused.
  for (float m : {0.0f, 1.0f, 2.0f, 3.0f, 10.0f, 11.0f}) {
    rig.Run(m);
    EXPECT_EQ(rig.initialized->GetFloat(), 0.0f);
    EXPECT_EQ(rig.trace.Entries(), std::vector<std::string>{}) << m;
  }
  EXPECT_TRUE(rig.fx.LogTexts().empty());
  EXPECT_EQ(steam::RefusedCalls(), refused);

  // Without the mode child a started relay only reports that it started.
  ::setenv("KESTRUM_STEAM_PROFILE", profile.Path().c_str(), 1);
  // The mode link is left empty, so the run stops right after reporting 1.
  Rig started({kMode});
  started.Run(1);
  EXPECT_EQ(started.initialized->GetFloat(), 1.0f);
  EXPECT_TRUE(started.fx.LogTexts().empty());
}

// Covers the four outcomes of mode 1, each made by changing one key in the user or stats part of
// the sample profile.
TEST(AchievementRelay, StatRequestLines) {
  struct Case {
    const char* name;
    const char* key;
    nlohmann::json value;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
  };
  const Case cases[] = {
      {"sent", "requestAccepted", true, {}, {"stat request sent to steam api"}},
      {"refused", "requestAccepted", false, {}, {"stat request failed"}},
      {"no stats", "available", false, {"SteamUserStats returned NULL"}, {}},
      {"logged off", "loggedOn", false, {"Steam BLoggedOn failed"}, {}},
  };
  for (const Case& c : cases) {
    auto p = SampleProfile();
    (std::string(c.key) == "loggedOn" ? p["user"] : p["stats"])[c.key] = c.value;
    ProfileFile profile(p);
    Rig rig;
    rig.Run(1);
    EXPECT_EQ(rig.fx.Errors(), c.errors) << c.name;
    EXPECT_EQ(rig.fx.Infos(), c.infos) << c.name;
  }
}

// Mode 2 stores the unlock without changing the stat values. Mode 3 stores -1.5 as -1. When the
// rig goes away the service stops; a new rig then reads both back through mode 1 followed by mode
// 0.
TEST(AchievementRelay, UnlockAndSetStatAreStoredAndSurviveARestart) {
  ProfileFile profile;
  {
    const auto values = profile.Read()["stats"]["values"];
    Rig rig;
    rig.Run(2);
    // The unlock is stored at once, on its own.
    EXPECT_EQ(profile.Read()["stats"]["achievements"]["ACH_WIN"], true);
    EXPECT_EQ(profile.Read()["stats"]["values"], values);
    rig.statName->SetString("NumGames");
    rig.statValue->Zel_FloatChannel::SetFloat(-1.5f);
    rig.Run(3);
    EXPECT_TRUE(rig.fx.LogTexts().empty());
  }
  EXPECT_FALSE(steam::IsRunning());
  EXPECT_EQ(profile.Read()["stats"]["values"]["NumGames"], -1);
  EXPECT_EQ(profile.Read()["stats"]["achievements"]["ACH_WIN"], true);

  // A second engine reads them back through the stats answer.
  Rig rig;
  rig.statName->SetString("NumGames");
  rig.Run(1);
  rig.Run(0);
  EXPECT_EQ(rig.statValue->Zel_FloatChannel::GetFloat(), -1.0f);
  // A count of 2.9 reads only the first two achievements, so the third slot keeps -1.
  EXPECT_EQ(rig.states->Elements(), (std::vector<float>{1, 1, -1}));
}

// The answer to a mode-1 request arrives on the mode-0 run and fills the states and the stat.
TEST(AchievementRelay, StatsHandler) {
  {
    ProfileFile profile;
    Rig rig;
    rig.Run(1);
    rig.Run(0);
    // 2.9 reads indexes 0 and 1; the stat follows the achievements.
    EXPECT_EQ(rig.trace.Filter("index.SetFloat"), (std::vector<std::string>{"index.SetFloat(0)", "index.SetFloat(1)"}));
    EXPECT_EQ(rig.states->Elements(), (std::vector<float>{0, 1, -1}));
    EXPECT_EQ(rig.statValue->Zel_FloatChannel::GetFloat(), -7.0f);
    // The index is left at the last value it was given.
    EXPECT_EQ(rig.index->Zel_FloatChannel::GetFloat(), 1.0f);

    // Unknown names read as 0.
    rig.count->SetFloat(3);
    rig.statName->SetString("NoSuchStat");
    rig.Run(1);
    rig.Run(0);
    EXPECT_EQ(rig.states->Elements(), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(rig.statValue->Zel_FloatChannel::GetFloat(), 0.0f);

    // None for a count of 0 or less.
    for (float n : {0.0f, -2.0f}) {
      rig.count->SetFloat(n);
      rig.Run(1);
      rig.Run(0);
      EXPECT_TRUE(rig.trace.Filter("index.").empty()) << n;
    }
  }
  // A failed answer: one line per record, outputs untouched.
  auto p = SampleProfile();
  p["stats"]["requestResult"] = 2;
  ProfileFile profile(p);
  Rig rig;
  rig.Run(1);
  rig.Run(1);
  rig.fx.ClearLog();
  rig.Run(0);
  EXPECT_EQ(rig.fx.Errors(), (std::vector<std::string>{"Failed getting Trelvo stats. Schema implemented?",
                                                       "Failed getting Trelvo stats. Schema implemented?"}));
  EXPECT_TRUE(rig.trace.Filter("index.").empty());
  EXPECT_TRUE(rig.trace.Filter("stat.SetFloat").empty());
  EXPECT_EQ(rig.states->Elements(), (std::vector<float>{-1, -1, -1}));
}

TEST(AchievementRelay, MissingStatsInterfaceIsOneLineAndNoStep) {
  auto p = SampleProfile();
  p["stats"]["available"] = false;
  ProfileFile profile(p);
  Rig rig;
  for (float m : {2.0f, 3.0f}) {
    rig.fx.ClearLog();
    rig.Run(m);
    EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"SteamUserStats returned NULL"}) << m;
  }
  // A stats answer that finds the interface gone.
  void* lib = ::dlopen((std::string(KESTRUM_PLUGIN_DIR) + "/AchievementRelay.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  using Handler = void (*)(Vyr_Channel*, UserStatsReceived_t*);
  auto onStats = reinterpret_cast<Handler>(::dlsym(lib, "_ZN16AchievementRelay15OnStatsReceivedEP19UserStatsReceived_t"));
  ASSERT_NE(onStats, nullptr);
  UserStatsReceived_t record{480, 1, 0};
  rig.fx.ClearLog();
  rig.trace.Clear();
  // Calls the handler directly with a success record, without a pump, so it reaches the missing
  // interface.
  onStats(rig.relay, &record);
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"SteamUserStats returned NULL"});
  EXPECT_TRUE(rig.trace.Filter("index.").empty());
  ::dlclose(lib);
}

// Mode 11 reports 1 as visible, clears the text and shows the input with password 1 (from 0.5),
// multiline 0 and a maximum of 0xFFFFFFFF (from -1). The mode-0 run then delivers the close, and
// each case checks the writes that follow.
TEST(AchievementRelay, GamepadTextInput) {
  struct Case {
    const char* name;
    bool submitted;
    nlohmann::json reportedLength;
    std::vector<std::string> after;  // the close's writes
  };
  const Case cases[] = {
      {"submitted", true, nullptr, {"visible.SetFloat(2)", "padText.SetString(typed)"}},
      {"dismissed", false, nullptr, {"visible.SetFloat(-1)"}},
      {"text not fetched", true, 3, {"visible.SetFloat(2)", "visible.SetFloat(-2)"}},
      {"length wraps", true, 4294967295u, {"visible.SetFloat(2)", "padText.SetString(typed)"}},
      {"length zero", true, 0, {"visible.SetFloat(2)", "visible.SetFloat(-2)"}},
  };
  for (const Case& c : cases) {
    auto p = SampleProfile();
    p["gamepadText"]["submitted"] = c.submitted;
    p["gamepadText"]["reportedLength"] = c.reportedLength;
    ProfileFile profile(p);
    Rig rig;
    rig.Run(11);
    EXPECT_EQ(rig.trace.Entries(), (std::vector<std::string>{"visible.SetFloat(1)", "padText.SetString()"})) << c.name;
    const steam::GamepadRequest shown = steam::LastGamepadRequest();
    EXPECT_EQ(shown.passwordMode, 1);
    EXPECT_EQ(shown.lineMode, 0);
    EXPECT_EQ(shown.description, "Your name?");
    EXPECT_EQ(shown.charMax, 0xFFFFFFFFu);  // -1 passes as a large unsigned maximum
    rig.Run(0);
    EXPECT_EQ(rig.trace.Entries(), c.after) << c.name;
  }
}

// If any one of the four inputs is missing, the input is not shown. The run still reports 1 and
// clears the text, and the next pump has nothing to close.
TEST(AchievementRelay, GamepadInputWithAMissingInputIsNotShownYetReportsVisible) {
  ProfileFile profile;
  for (int missing : {kPadDescription, kPadPassword, kPadMultiline, kPadMax}) {
    Rig rig({missing});
    rig.description->SetString("should not show");
    rig.Run(11);
    EXPECT_NE(steam::LastGamepadRequest().description, "should not show");
    EXPECT_EQ(rig.trace.Entries(), (std::vector<std::string>{"visible.SetFloat(1)", "padText.SetString()"}));
    rig.Run(0);
    EXPECT_TRUE(rig.trace.Entries().empty());  // nothing was shown, nothing closes
  }
}

// A roster channel and two relays make three users of the shared start. Destroying one relay and
// the roster leaves one user and the service running. When the last relay goes, the service stops
// with no refused calls.
TEST(AchievementRelay, TwoSteamChannelsShareOneStart) {
  ProfileFile profile;
  const std::uint64_t refused = steam::RefusedCalls();
  auto roster = std::make_unique<Fixture>();
  ASSERT_NE(roster->Make("PersonaRoster"), nullptr);
  {
    Rig rig;
    Rig second;
    EXPECT_EQ(steam::SharedUsers(), 3);
    rig.fx.engine.Destroy(rig.relay);
    roster.reset();  // the roster goes, the second relay keeps working
    EXPECT_TRUE(steam::IsRunning());
    second.Run(1);
    second.Run(0);
    EXPECT_EQ(second.fx.Infos(), std::vector<std::string>{"stat request sent to steam api"});
    EXPECT_EQ(second.statValue->Zel_FloatChannel::GetFloat(), -7.0f);
    // A record reaches every live relay, none that is gone.
    EXPECT_EQ(rig.statValue->Zel_FloatChannel::GetFloat(), 55.0f);
    EXPECT_EQ(steam::SharedUsers(), 1);
  }
  EXPECT_FALSE(steam::IsRunning());
  EXPECT_EQ(steam::SharedUsers(), 0);
  EXPECT_EQ(steam::RefusedCalls(), refused);  // nothing asked of the service once it stopped
}

// Runs the example project twice on one profile, three frames per run. Checks the rides count
// after each run, then the stored value and the first-ride achievement.
TEST(AchievementRelay, PlayerExampleCountsRidesAcrossRuns) {
  const std::string examples = std::string(KESTRUM_SOURCE_DIR) + "/examples";
  std::ifstream in(examples + "/profile/steam-profile.json");
  ProfileFile profile(nlohmann::json::parse(in));
  float rides[2] = {};
  for (float& r : rides) {
    Fixture fx;
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(examples + "/player.json")));
    for (int frame = 0; frame < 3; ++frame) fx.engine.Frames().RunFrame();
    r = static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("rides"))->GetFloat();
    EXPECT_EQ(static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("steam-id64"))->GetString(),
              std::string("76561198012345678"));
    EXPECT_TRUE(fx.Errors().empty());
  }
  EXPECT_EQ(rides[0], 2.0f);  // stored 0, then 1 and 2 seen by the next frames
  EXPECT_EQ(rides[1], 5.0f);  // the next run goes on from the stored 3
  EXPECT_EQ(profile.Read()["stats"]["values"]["rides"], 6);
  EXPECT_EQ(profile.Read()["stats"]["achievements"]["ACH_FIRST_RIDE"], true);
}

}  // namespace
