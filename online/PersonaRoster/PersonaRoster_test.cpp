// PersonaRoster against the local player service and a real profile file.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "profile.h"
#include "recording_text.h"
#include "steam/service.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
using online_test::AddRecordingText;
using online_test::RecordingText;
using steam_test::ProfileFile;
using steam_test::SampleProfile;

namespace {

// Link positions in the order the roster declares them; kLinkCount (12) sizes the child table and
// bounds the linking loop, and the skip lists in the tests name links by these values.
enum Link {
  kUserId, kUserName, kDirectOnly, kFriendIndex, kFriendNames, kFriendIds,
  kLoggedOn, kGameId, kGameOwned, kInitialized, kLanguage, kSteamId64, kLinkCount
};

// Every link filled with a recording child; `skip` leaves links empty.
struct Rig {
  Trace trace;
  Fixture fx;
  // Made in the constructor body, after the member initialisers have added every recording child
  // below in declaration order.
  Vyr_Channel* roster = nullptr;
  RecordingText* userId = AddRecordingText(fx, trace, "userId");
  RecordingText* userName = AddRecordingText(fx, trace, "userName");
  RecordingFloat* directOnly = AddRecordingFloat(fx, trace, "direct");
  RecordingFloat* index = AddRecordingFloat(fx, trace, "index");
  RecordingText* names = AddRecordingText(fx, trace, "names");
  RecordingText* ids = AddRecordingText(fx, trace, "ids");
  RecordingFloat* loggedOn = AddRecordingFloat(fx, trace, "loggedOn");
  RecordingFloat* gameId = AddRecordingFloat(fx, trace, "gameId");
  RecordingFloat* owned = AddRecordingFloat(fx, trace, "owned");
  RecordingFloat* initialized = AddRecordingFloat(fx, trace, "initialized");
  RecordingText* language = AddRecordingText(fx, trace, "language");
  RecordingText* id64 = AddRecordingText(fx, trace, "id64");

  explicit Rig(std::vector<int> skip = {}, float direct = 0.0f) {
    roster = fx.Make("PersonaRoster", "roster");
    // The direct-friends value is stored before any run; the trace is cleared further down, so
    // this setup never shows among a run's entries.
    directOnly->Zel_FloatChannel::SetFloat(direct);
    Vyr_Channel* kids[kLinkCount] = {userId, userName, directOnly, index, names, ids,
                                     loggedOn, gameId, owned, initialized, language, id64};
    // kids[i] goes to link i, so this array's order must match Link; a skipped link gets no child
    // at all.
    for (int i = 0; i < kLinkCount; ++i) {
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) fx.Link(roster, i, kids[i]);
    }
    // Setup writes and log lines are dropped, so each test sees only what its runs produce.
    trace.Clear();
    fx.ClearLog();
  }
  // Each run clears the trace first, so the entries returned belong to this run alone, while the
  // fixture's log is kept and accumulates across runs.
  std::vector<std::string> Run() {
    trace.Clear();
    fx.Run(roster);
    return trace.Entries();
  }
  // The friend protocol's writes only.
  std::vector<std::string> FriendWrites() {
    std::vector<std::string> out;
    for (const std::string& e : trace.Entries()) {
      // rfind(prefix, 0) == 0 is a starts-with test: every index entry counts, but for the two
      // text children only entries beginning with Set.
      if (e.rfind("index.", 0) == 0 || e.rfind("names.Set", 0) == 0 || e.rfind("ids.Set", 0) == 0) out.push_back(e);
    }
    return out;
  }
};

TEST(PersonaRoster, TypeLinksAndDependencies) {
  ProfileFile profile;
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("PersonaRoster");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "FAE073E5-FDEE-4AA3-8EE6-D6E66A017523");
  // The type is its own base, so both GUIDs are the same.
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(std::filesystem::path(t->file).filename(), "PersonaRoster.so");
  Vyr_Channel* roster = fx.Make("PersonaRoster");
  EXPECT_STREQ(roster->GetChannelName(), "PersonaRoster");
  const std::pair<const char*, const char*> want[] = {
      {"steamuseridstring", "Text"}, {"steamusername", "Text"}, {"Direct Friends Only?", "Value"},
      {"Array Index", "Value"}, {"Array FriendUsernames", "Text"}, {"Array FriendIDStrings", "Text"},
      {"isLoggedOn?", "Value"}, {"IN: Gameid", "Value"}, {"OUT: isGameOwned?", "Value"},
      {"OUT: Steam Initialized?", "Value"}, {"OUT: LANG", "Text"}, {"OUT: Steamid64", "Text"}};
  // All twelve links are checked for display name, accepted type and an index equal to their
  // position, which is what the Link enum relies on.
  const auto& links = ChannelGraph::DeclaredLinks(roster);
  ASSERT_EQ(links.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i].first);
    EXPECT_STREQ(links[i].acceptedType.typeName, want[i].second);
    EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
  }
  // Exactly three library dependencies, in the order they are added.
  const auto& deps = fx.engine.Graph().RecordOf(roster)->dependencies.entries;
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");
  EXPECT_EQ(deps[2].library, "steam_api.dll");
}

TEST(PersonaRoster, WithoutTheServiceOnlyReportsItAndNeverRetries) {
  ProfileFile profile;
  ::setenv("KESTRUM_STEAM_PROFILE", (profile.Dir() + "/none.json").c_str(), 1);
  Rig rig;
  // Taken after setup, so the final comparison shows that neither run made a call the service
  // refused.
  const std::uint64_t refused = steam::RefusedCalls();
  EXPECT_EQ(rig.Run(), std::vector<std::string>{"initialized.SetFloat(0)"});
  ::setenv("KESTRUM_STEAM_PROFILE", profile.Path().c_str(), 1);  // the service is there now
  // Even with a usable profile in place, the second run still reports only failure, so the first
  // attempt's outcome is kept and the service is not tried again.
  EXPECT_EQ(rig.Run(), std::vector<std::string>{"initialized.SetFloat(0)"});
  EXPECT_TRUE(rig.fx.LogTexts().empty());
  EXPECT_EQ(steam::RefusedCalls(), refused);
  // The id child is left empty as well.
  EXPECT_EQ(std::string(rig.userId->Zel_StringChannel::GetString()), "");
}

TEST(PersonaRoster, WritesThePlayerIdsNameLanguageAndOwnership) {
  auto p = SampleProfile();
  // Read as a signed 32-bit number, 2^31 + 5 = 2147483653 becomes 2147483653 − 4294967296 =
  // −2147483643, the text expected on the id link, while the 64-bit link keeps the full decimal.
  p["user"]["steamId"] = "76561200107749381";  // low 32 bits: 2^31 + 5
  p["ownedApps"] = {PRODUCT_APP_ID};
  ProfileFile profile(p);
  Rig rig;
  rig.Run();
  EXPECT_STREQ(rig.userId->Zel_StringChannel::GetString(), "-2147483643");
  EXPECT_STREQ(rig.id64->Zel_StringChannel::GetString(), "76561200107749381");
  // The name goes out as wide text, with the wide flag set before the string, as the order check
  // below also requires.
  EXPECT_TRUE(rig.userName->Zel_StringChannel::GetIfUseWChar());
  EXPECT_EQ(std::u16string(rig.userName->Zel_StringChannel::GetWString()), u"Pl\u00e4yer \u65e5\u672c");
  EXPECT_STREQ(rig.language->Zel_StringChannel::GetString(), "german");
  EXPECT_EQ(rig.loggedOn->Zel_FloatChannel::GetFloat(), 1.0f);
  EXPECT_EQ(rig.initialized->Zel_FloatChannel::GetFloat(), 1.0f);
  EXPECT_EQ(rig.owned->Zel_FloatChannel::GetFloat(), 1.0f);
  EXPECT_EQ(rig.fx.Infos(), std::vector<std::string>{"STEAM: game is owned"});
  EXPECT_TRUE(rig.trace.Filter("gameId.").empty());  // its value is never read
  // The order of the writes before the friends.
  const auto order = rig.trace.Entries();
  // The first five entries, from the initialised flag through the player's name.
  const std::vector<std::string> head(order.begin(), order.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"initialized.SetFloat(1)", "userId.SetString(-2147483643)",
                                            "id64.SetString(76561200107749381)", "userName.SetIfUseWChar(1)",
                                            "userName.SetWString(Pl\u00e4yer \u65e5\u672c)"}));
}

TEST(PersonaRoster, OwnershipNeedsBothLinksAndLogsOneLinePerRun) {
  struct Case {
    const char* name;
    std::vector<int> skip;
    bool owned;
    std::vector<std::string> infos;
  };
  const Case cases[] = {
      {"owned", {}, true, {"STEAM: game is owned"}},
      {"not owned", {}, false, {"STEAM: game is NOT owned"}},
      {"no game id", {kGameId}, true, {}},
      {"no output", {kGameOwned}, true, {}},
  };
  for (const Case& c : cases) {
    auto p = SampleProfile();
    // In the not-owned case the profile owns only a different id, one above the product's.
    p["ownedApps"] = c.owned ? nlohmann::json{PRODUCT_APP_ID} : nlohmann::json{PRODUCT_APP_ID + 1u};
    ProfileFile profile(p);
    Rig rig(c.skip);
    rig.gameId->Zel_FloatChannel::SetFloat(PRODUCT_APP_ID + 7.0f);  // never the id tested
    rig.Run();
    rig.Run();
    // Two runs, so the expected info lines are the case's list twice: one line per run, or none
    // when either link is missing.
    std::vector<std::string> twice = c.infos;
    twice.insert(twice.end(), c.infos.begin(), c.infos.end());
    EXPECT_EQ(rig.fx.Infos(), twice) << c.name;
    // Only with both links is an owned value checked; with kGameOwned skipped there is no child to
    // read.
    if (c.skip.empty()) {
      EXPECT_EQ(rig.owned->Zel_FloatChannel::GetFloat(), c.owned ? 1.0f : 0.0f) << c.name;
    }
  }
}

TEST(PersonaRoster, FriendsOverTheIndexAndElementChildren) {
  {
    ProfileFile profile;
    Rig rig;
    rig.Run();
    // Each friend is four writes in a fixed order, starting at index 0: its index, its id, the
    // wide flag, then its name.
    EXPECT_EQ(rig.FriendWrites(),
              (std::vector<std::string>{
                  "index.SetFloat(0)", "ids.SetString(22203)", "names.SetIfUseWChar(1)", "names.SetWString(Ann)",
                  "index.SetFloat(1)", "ids.SetString(22204)", "names.SetIfUseWChar(1)", "names.SetWString(Bob)",
                  "index.SetFloat(2)", "ids.SetString(2039734271)", "names.SetIfUseWChar(1)",
                  "names.SetWString(Cy \u00e9t\u00e9)"}));

    // Two of the three array children: no friend is written.
    Rig partial({kFriendIds});
    partial.Run();
    EXPECT_TRUE(partial.FriendWrites().empty());
  }
  // No friends: the index and the elements are left alone.
  auto p = SampleProfile();
  // An empty friends array still leaves the rest of the sample profile intact.
  p["friends"] = nlohmann::json::array();
  ProfileFile profile(p);
  Rig empty;
  empty.Run();
  EXPECT_TRUE(empty.FriendWrites().empty());
}

TEST(PersonaRoster, DirectFriendsMask) {
  ProfileFile profile;  // Ann and Cy are direct friends (flags 4), Bob is not
  struct Case {
    float direct;
    bool linked;
    std::size_t friends;
  };
  // The values 0.5 and 1 keep only the two direct friends, while 0, -1, NaN and an unlinked child
  // all write three.
  const Case cases[] = {{0.5f, true, 2}, {1.0f, true, 2}, {0.0f, true, 3}, {-1.0f, true, 3},
                        {std::nanf(""), true, 3}, {1.0f, false, 3}};
  for (const Case& c : cases) {
    Rig rig(c.linked ? std::vector<int>{} : std::vector<int>{kDirectOnly}, c.direct);
    rig.Run();
    EXPECT_EQ(rig.trace.Filter("index.SetFloat").size(), c.friends) << c.direct << " linked " << c.linked;
    // With Bob left out, Cy is still the last friend written.
    if (c.friends == 2) {
      EXPECT_EQ(rig.trace.Filter("names.SetWString").back(), "names.SetWString(Cy \u00e9t\u00e9)");
    }
  }
}

TEST(PersonaRoster, NumbersToText) {
  ProfileFile profile;
  Rig rig;
  // The exported member, as an importer binds it.
  void* lib = ::dlopen((std::string(KESTRUM_PLUGIN_DIR) + "/PersonaRoster.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD only returns a handle to a library that is already loaded, here by the Rig's Make,
  // so a null handle means the plugin did not come from this directory.
  ASSERT_NE(lib, nullptr);
  using Fn = char* (*)(Vyr_Channel*, std::uint64_t, char*, int);
  // The member is called through a plain function pointer, so the object is passed as the first
  // argument in the place of this.
  auto fn = reinterpret_cast<Fn>(::dlsym(lib, "_ZN13PersonaRoster16uint64_to_stringEmPci"));
  ASSERT_NE(fn, nullptr);
  // The largest value in base 2 is 64 ones, which fits the 80-byte buffer together with its
  // terminator.
  const std::string ones(64, '1');
  struct Case {
    std::uint64_t value;
    int base;
    std::string text;
  };
  const Case cases[] = {
      {0, 10, "0"},
      {std::numeric_limits<std::uint64_t>::max(), 10, "18446744073709551615"},
      {255, 16, "FF"},
      {5, 2, "101"},
      {std::numeric_limits<std::uint64_t>::max(), 2, ones},
  };
  for (const Case& c : cases) {
    char buf[80];
    // Filled with 'x' so that a missing terminator would show up as a mismatch in the string
    // comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(fn(rig.roster, c.value, buf, c.base), buf);
    EXPECT_EQ(std::string(buf), c.text);
  }
  // buf keeps "keep" through the three rejected calls below: a null buffer, base 1 and base 17
  // each return null without writing anything.
  char buf[8] = "keep";
  EXPECT_EQ(fn(rig.roster, 1, nullptr, 10), nullptr);
  EXPECT_EQ(fn(rig.roster, 1, buf, 1), nullptr);
  EXPECT_EQ(fn(rig.roster, 1, buf, 17), nullptr);
  EXPECT_STREQ(buf, "keep");
  ::dlclose(lib);
}

}  // namespace
