#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "profile.h"
#include "steam/service.h"
#include "steam/steam_api.h"

namespace {

using steam_test::ProfileFile;
using steam_test::SampleProfile;

class SteamService : public ::testing::Test {
 protected:
  void TearDown() override {
    while (steam::SharedUsers() > 0) steam::StopShared();
    SteamAPI_Shutdown();
  }
};

struct Listener {
  std::vector<std::int32_t> stats;
  std::vector<int> closes;
  void OnStats(UserStatsReceived_t* r) { stats.push_back(r->result); }
  void OnClosed(GamepadTextInputDismissed_t* r) { closes.push_back(r->submitted ? 1 : 0); }
};

TEST_F(SteamService, DoesNotStartWithoutAUsableProfileAndRefusesCalls) {
  ProfileFile file;
  ASSERT_TRUE(SteamAPI_Init());
  ISteamFriends* kept = SteamFriends();
  SteamAPI_Shutdown();
  for (const char* text : {"{not json", "[1,2]", R"({"user": {"steamId": "12ab"}})", R"({"friends": 3})"}) {
    file.WriteText(text);
    EXPECT_FALSE(SteamAPI_Init()) << text;
  }
  ::setenv("KESTRUM_STEAM_PROFILE", (file.Dir() + "/missing.json").c_str(), 1);
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_FALSE(steam::StartShared());
  EXPECT_EQ(steam::SharedUsers(), 0);

  const std::uint64_t before = steam::RefusedCalls();
  EXPECT_EQ(SteamUser(), nullptr);
  EXPECT_EQ(SteamFriends(), nullptr);
  EXPECT_EQ(SteamUserStats(), nullptr);
  // A pointer kept from an earlier start answers nothing.
  EXPECT_STREQ(kept->GetPersonaName(), "");
  EXPECT_EQ(steam::RefusedCalls(), before + 4);
}

TEST_F(SteamService, AnswersFromTheProfile) {
  ProfileFile file;
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_EQ(SteamUser()->GetSteamID(), 76561197960287930ull);
  EXPECT_TRUE(SteamUser()->BLoggedOn());
  EXPECT_STREQ(SteamFriends()->GetPersonaName(), "Pl\xC3\xA4yer \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(SteamFriends()->GetFriendCount(0xFFFF), 3);
  EXPECT_EQ(SteamFriends()->GetFriendCount(4), 2);
  EXPECT_EQ(SteamFriends()->GetFriendByIndex(1, 4), 76561199999999999ull);
  EXPECT_EQ(SteamFriends()->GetFriendByIndex(1, 0xFFFF), 76561197960287932ull);
  EXPECT_EQ(SteamFriends()->GetFriendByIndex(2, 4), 0u);
  EXPECT_EQ(SteamFriends()->GetFriendByIndex(-1, 4), 0u);
  EXPECT_STREQ(SteamFriends()->GetFriendPersonaName(76561197960287932ull), "Bob");
  EXPECT_STREQ(SteamFriends()->GetFriendPersonaName(1), "");
  EXPECT_TRUE(SteamApps()->BIsSubscribedApp(12345));
  EXPECT_FALSE(SteamApps()->BIsSubscribedApp(1));
  EXPECT_STREQ(SteamApps()->GetCurrentGameLanguage(), "german");
  SteamFriends()->ActivateGameOverlayToWebPage("https://example.org/page");
  EXPECT_EQ(steam::OverlayPage(), "https://example.org/page");

  std::int32_t v = 99;
  EXPECT_TRUE(SteamUserStats()->GetStat("Score", &v));
  EXPECT_EQ(v, -7);
  v = 99;
  EXPECT_FALSE(SteamUserStats()->GetStat("Unknown", &v));
  EXPECT_EQ(v, 99);
  EXPECT_FALSE(SteamUserStats()->SetStat("Unknown", 1));
  EXPECT_FALSE(SteamUserStats()->SetAchievement("ACH_UNKNOWN"));

  SteamAPI_Shutdown();
  auto p = SampleProfile();
  p["stats"]["available"] = false;
  file.Write(p);
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_EQ(SteamUserStats(), nullptr);
}

TEST_F(SteamService, StatsAnswerOnTheNextRunOfCallbacks) {
  ProfileFile file;
  ASSERT_TRUE(SteamAPI_Init());
  Listener a, b, gone;
  CCallback<Listener, UserStatsReceived_t> ha(&a, &Listener::OnStats);
  CCallback<Listener, UserStatsReceived_t> hb(&b, &Listener::OnStats);
  auto hgone = std::make_unique<CCallback<Listener, UserStatsReceived_t>>(&gone, &Listener::OnStats);
  CCallback<Listener, UserStatsReceived_t> unbound(nullptr, nullptr);
  EXPECT_FALSE(unbound.IsRegistered());

  ASSERT_TRUE(SteamUserStats()->RequestCurrentStats());
  EXPECT_TRUE(a.stats.empty());
  hgone.reset();
  SteamAPI_RunCallbacks();
  EXPECT_EQ(a.stats, std::vector<std::int32_t>{1});
  EXPECT_EQ(b.stats, std::vector<std::int32_t>{1});
  EXPECT_TRUE(gone.stats.empty());
  SteamAPI_RunCallbacks();
  EXPECT_EQ(a.stats.size(), 1u);

  // Shutting down drops what was due.
  ASSERT_TRUE(SteamUserStats()->RequestCurrentStats());
  SteamAPI_Shutdown();
  ASSERT_TRUE(SteamAPI_Init());
  SteamAPI_RunCallbacks();
  EXPECT_EQ(a.stats.size(), 1u);

  SteamAPI_Shutdown();
  auto p = SampleProfile();
  p["user"]["loggedOn"] = false;
  file.Write(p);
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_FALSE(SteamUserStats()->RequestCurrentStats());
}

TEST_F(SteamService, StoredStatsSurviveARestartAndKeepTheRestOfTheProfile) {
  ProfileFile file;
  ASSERT_TRUE(SteamAPI_Init());
  ASSERT_TRUE(SteamUserStats()->SetStat("NumGames", 42));
  ASSERT_TRUE(SteamUserStats()->SetAchievement("ACH_WIN"));
  ASSERT_TRUE(SteamUserStats()->StoreStats());
  SteamAPI_Shutdown();

  auto stored = file.Read();
  EXPECT_EQ(stored["stats"]["values"]["NumGames"], 42);
  EXPECT_EQ(stored["stats"]["achievements"]["ACH_WIN"], true);
  EXPECT_EQ(stored["language"], "german");
  EXPECT_EQ(stored["friends"].size(), 3u);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(file.Dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left beside it

  ASSERT_TRUE(SteamAPI_Init());
  std::int32_t v = 0;
  bool won = false;
  EXPECT_TRUE(SteamUserStats()->GetStat("NumGames", &v));
  EXPECT_TRUE(SteamUserStats()->GetAchievement("ACH_WIN", &won));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(won);

  // A folder that cannot take the temporary file: the store fails, the profile stays.
  std::filesystem::permissions(file.Dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access(file.Dir().c_str(), W_OK) != 0) {  // root may write anyway
    SteamUserStats()->SetStat("NumGames", 7);
    EXPECT_FALSE(SteamUserStats()->StoreStats());
    EXPECT_EQ(file.Read()["stats"]["values"]["NumGames"], 42);
  }
  std::filesystem::permissions(file.Dir(), std::filesystem::perms::owner_all);
}

TEST_F(SteamService, RefusesStatsThatAreNotWholeNumbersWithin32BitsAndWritesNothing) {
  for (const char* rides : {"4294967297", "2147483648", "-2147483649", "1e30", "2.7", "\"5\"", "true"}) {
    ProfileFile file;
    const std::string text = R"({"stats": {"values": {"NumGames": 3, "rides": )" + std::string(rides) + "}}}";
    file.WriteText(text);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SteamAPI_Init()) << rides;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("\"rides\""), std::string::npos) << said;
    EXPECT_EQ(SteamUserStats(), nullptr);
    std::ifstream in(file.Path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  ProfileFile edges;
  edges.WriteText(R"({"stats": {"values": {"low": -2147483648, "high": 2147483647}}})");
  ASSERT_TRUE(SteamAPI_Init());
  std::int32_t low = 0, high = 0;
  EXPECT_TRUE(SteamUserStats()->GetStat("low", &low));
  EXPECT_TRUE(SteamUserStats()->GetStat("high", &high));
  EXPECT_EQ(low, INT32_MIN);
  EXPECT_EQ(high, INT32_MAX);
}

TEST_F(SteamService, RefusesAProfileNestedTooDeepOrThatIsNotARegularFile) {
  ProfileFile file;
  std::string deep = R"({"friends": [], "extra": )";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  file.WriteText(deep);
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("nested more than 256 levels deep"), std::string::npos) << said;
  // As deep as a project may be (256 levels, the outer object one of them)
  // still loads; a level more does not.
  struct Case {
    int levels;
    bool loads;
  };
  for (const Case& c : {Case{255, true}, Case{256, true}, Case{257, false}}) {
    file.WriteText(R"({"extra": )" + std::string(c.levels - 1, '[') + std::string(c.levels - 1, ']') + "}");
    ::testing::internal::CaptureStderr();
    const bool loaded = SteamAPI_Init();
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.loads) << c.levels;
    if (c.loads) {
      EXPECT_EQ(line, "") << c.levels;
    } else {
      EXPECT_NE(line.find("nested more than 256 levels deep"), std::string::npos) << c.levels << ": " << line;
      EXPECT_EQ(SteamUserStats(), nullptr) << c.levels;
    }
    if (loaded) SteamAPI_Shutdown();
  }

  // A named pipe without a writer is refused at once, a folder too.
  const std::string pipe = file.Dir() + "/pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, file.Dir()}) {
    ::setenv("KESTRUM_STEAM_PROFILE", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SteamAPI_Init()) << path;
    const std::string refusal = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
  }
}

TEST_F(SteamService, AStoreKeepsTheModeFollowsTheLinkAndClearsDeadStoresLeftovers) {
  ProfileFile file;
  ASSERT_EQ(::chmod(file.Path().c_str(), 0600), 0);
  const std::string link = file.Dir() + "/link.json";
  ASSERT_EQ(::symlink("steam-profile.json", link.c_str()), 0);
  ::setenv("KESTRUM_STEAM_PROFILE", link.c_str(), 1);

  // What a store killed mid-way left, and what a running one is writing.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string leftover = file.Dir() + "/.steam-profile.json." + std::to_string(dead) + "-0badf00d.tmp";
  const std::string live = file.Dir() + "/.steam-profile.json." + std::to_string(::getppid()) + "-0000beef.tmp";
  const std::string other = file.Dir() + "/.other.json." + std::to_string(dead) + "-0badf00d.tmp";
  for (const std::string& f : {leftover, live, other}) std::ofstream(f) << "{";

  ASSERT_TRUE(SteamAPI_Init());
  ASSERT_TRUE(SteamUserStats()->SetStat("NumGames", 9));
  ASSERT_TRUE(SteamUserStats()->StoreStats());
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(file.Read()["stats"]["values"]["NumGames"], 9);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(file.Dir())) entries += e.path() != live && e.path() != other;
  EXPECT_EQ(entries, 2u);  // the profile and its link
}

TEST_F(SteamService, GamepadTextInputAnswersFromTheProfile) {
  struct Case {
    const char* name;
    bool available;
    bool submitted;
    std::vector<int> closes;
  };
  const Case cases[] = {
      {"submitted", true, true, {1}},
      {"dismissed", true, false, {0}},
      {"not available", false, true, {}},
  };
  for (const Case& c : cases) {
    auto p = SampleProfile();
    p["gamepadText"]["available"] = c.available;
    p["gamepadText"]["submitted"] = c.submitted;
    ProfileFile file(p);
    ASSERT_TRUE(SteamAPI_Init());
    Listener l;
    CCallback<Listener, GamepadTextInputDismissed_t> h(&l, &Listener::OnClosed);
    EXPECT_EQ(SteamUtils()->ShowGamepadTextInput(1, 0, "Name?", 0xFFFFFFFFu), c.available) << c.name;
    EXPECT_EQ(steam::LastGamepadRequest().charMax, 0xFFFFFFFFu);
    EXPECT_EQ(steam::LastGamepadRequest().description, "Name?");
    SteamAPI_RunCallbacks();
    EXPECT_EQ(l.closes, c.closes) << c.name;
    char buf[16];
    if (c.available && c.submitted) {
      ASSERT_EQ(SteamUtils()->GetEnteredGamepadTextLength(), 6u);
      EXPECT_FALSE(SteamUtils()->GetEnteredGamepadTextInput(buf, 5));
      EXPECT_TRUE(SteamUtils()->GetEnteredGamepadTextInput(buf, 6));
      EXPECT_STREQ(buf, "typed");
    } else {
      EXPECT_EQ(SteamUtils()->GetEnteredGamepadTextLength(), 0u);
      EXPECT_FALSE(SteamUtils()->GetEnteredGamepadTextInput(buf, sizeof buf));
    }
    SteamAPI_Shutdown();
  }
}

TEST_F(SteamService, SharedStartStopsWithTheLastUser) {
  ProfileFile file;
  ASSERT_TRUE(steam::StartShared());
  ASSERT_TRUE(steam::StartShared());
  steam::StopShared();
  EXPECT_TRUE(steam::IsRunning());
  EXPECT_NE(SteamUser(), nullptr);
  steam::StopShared();
  EXPECT_FALSE(steam::IsRunning());
  steam::StopShared();  // more stops than starts change nothing
  EXPECT_EQ(steam::SharedUsers(), 0);
  ASSERT_TRUE(steam::StartShared());
  EXPECT_EQ(steam::SharedUsers(), 1);
}

}  // namespace
