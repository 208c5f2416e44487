// A profile file for the player service in a fresh temporary folder, named
// by KESTRUM_STEAM_PROFILE for this process.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace steam_test {

inline nlohmann::json SampleProfile() {
  return nlohmann::json::parse(R"({
    "appId": 480,
    "user": {"steamId": "76561197960287930", "name": "Pl\u00e4yer \u65e5\u672c", "loggedOn": true},
    "friends": [
      {"steamId": "76561197960287931", "name": "Ann", "flags": 4},
      {"steamId": 76561197960287932, "name": "Bob", "flags": 8},
      {"steamId": "76561199999999999", "name": "Cy \u00e9t\u00e9", "flags": 4}
    ],
    "ownedApps": [480, 12345],
    "language": "german",
    "stats": {"values": {"NumGames": 3, "Score": -7}, "achievements": {"ACH_WIN": false, "ACH_PLAY": true}},
    "gamepadText": {"available": true, "submitted": true, "text": "typed"}
  })");
}

class ProfileFile {
 public:
  explicit ProfileFile(const nlohmann::json& profile = SampleProfile()) {
    path_ = (dir_ / "steam-profile.json").string();
    Write(profile);
    ::setenv("KESTRUM_STEAM_PROFILE", path_.c_str(), 1);
  }
  void Write(const nlohmann::json& profile) const { WriteText(profile.dump(2)); }
  void WriteText(const std::string& text) const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
  nlohmann::json Read() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str());
  }
  const std::string& Path() const { return path_; }
  std::string Dir() const { return dir_.path().string(); }

 private:
  kestrum::test::TempDir dir_;
  std::string path_;
};

}  // namespace steam_test
