// The plug-ins derived from the string channel keep the string channel's own
// texts and wide flag in a project, as a Text channel keeps them: a project
// sets them, a save writes what changed, and what nothing set stays as the
// plug-in made it.
#include <algorithm>
#include <string>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Wraps a comma-separated list of channel entries in a version-1 project document. The caller
// gives the entries without the surrounding brackets.
std::string Project(const std::string& channels) { return R"({"kestrum-project": 1, "channels": [)" + channels + "]}"; }

// The string channel's narrow text, wide text and wide flag, read from the base class itself.
struct Own {
  std::string narrow;
  std::u16string wide;
  bool useWide;
};

// Answers a marker narrow text instead of a null dereference when the channel is no
// Zel_StringChannel, so a wrong type shows up as a readable mismatch.
Own OwnTexts(Vyr_Channel* c) {
  auto* s = dynamic_cast<Zel_StringChannel*>(c);
  if (!s) return {"(no string channel)", u"", false};
  // The qualified calls skip any override in the plug-in, so the test sees the base channel's
  // stored values and not what the plug-in chooses to report.
  return {s->Zel_StringChannel::GetString(), s->Zel_StringChannel::GetWString(), s->Zel_StringChannel::GetIfUseWChar()};
}

// The entry of channel id in a saved project text, from its id to its end.
std::string EntryOf(const std::string& saved, const std::string& id) {
  // Returns an empty string when the id is absent. Otherwise it cuts at the first '}' after the
  // id, which is the entry's end only while the entry holds no braces, as with "blocks": [].
  const std::size_t at = saved.find("\"id\": \"" + id + "\"");
  return at == std::string::npos ? std::string() : saved.substr(at, saved.find('}', at) - at);
}

}  // namespace

TEST(PluginText, ATranslatedLabelIsJoinedWithTheTypedText) {
  Fixture fx;
  // The pack path comes from the source tree, so the test does not depend on the working
  // directory.
  const std::string pack = std::string(KESTRUM_SOURCE_DIR) + "/examples/lang/fr.xml";
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(
      Project(R"({"id": "pack", "type": "LanguagePack"},
                 {"id": "pack-path", "type": "Text", "wide": ")" + pack + R"(", "useWide": true},
                 {"id": "load", "type": "LocaleTableLoad", "links": ["pack", "pack-path"]},
                 {"id": "en", "type": "Text", "wide": "Your name:", "useWide": true},
                 {"id": "label", "type": "LocaleLookup", "useWide": true, "links": ["pack", "en"]},
                 {"id": "gap", "type": "Text", "text": " "},
                 {"id": "typed", "type": "Text", "wide": "Bonjour", "useWide": true},
                 {"id": "joined", "type": "WideConcat", "links": [["label", "gap", "typed"]]})"))));
  fx.Run(fx.engine.Graph().FindChannel("load"));
  auto* joined = dynamic_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("joined"));
  ASSERT_NE(joined, nullptr);
  // The lookup turns "Your name:" into "Votre nom :". The narrow " " from gap then joins the wide
  // texts around it.
  EXPECT_EQ(std::u16string(joined->GetWString()), u"Votre nom : Bonjour");
}

TEST(PluginText, SavedAndLoadedAsATextChannelKeepsThem) {
  // The cases cover each kind of own text. Narrow bytes that are not UTF-8 (0xff) travel as base64
  // "textBytes", and wide text holding a lone surrogate (55296) travels as "wideUnits" rather than
  // "wide".
  struct Case {
    const char* entry;  // the keys given after id and type
    const char* saved;  // the keys a save writes after them
    Own own;
  } cases[] = {
      // Nothing given: the plug-in's own start, and nothing saved.
      {"", "", {"", u"", false}},
      {R"(, "text": "caf\u00e9")", R"(, "text": "café")", {"café", u"", false}},
      {R"(, "textBytes": "/w==")", R"(, "textBytes": "/w==")", {"\xff", u"", false}},
      {R"(, "wide": "été 😀", "useWide": true)", R"(, "wide": "été 😀", "useWide": true)", {"", u"été 😀", true}},
      {R"(, "wideUnits": [97, 55296], "useWide": false)", R"(, "wideUnits": [ 97, 55296 ])", {"", u"a\xD800", false}},
  };
  for (const char* type : {"LocaleLookup", "WideConcat"}) {
    // When an entry gives no "useWide", the expected flag is the plug-in's starting value, which
    // differs between the two types.
    const bool startsWide = std::string(type) == "WideConcat";  // its constructor sets the flag
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + c.entry);
      Fixture fx;
      const std::string entry = R"({"id": "x", "type": ")" + std::string(type) + "\"" + c.entry + "}";
      ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(Project(entry))));
      const bool flagGiven = std::string(c.entry).find("useWide") != std::string::npos;
      const bool useWide = flagGiven ? c.own.useWide : startsWide;
      Own own = OwnTexts(fx.engine.Graph().FindChannel("x"));
      EXPECT_EQ(own.narrow, c.own.narrow);
      EXPECT_EQ(own.wide, c.own.wide);
      EXPECT_EQ(own.useWide, useWide);

      std::string saved = fx.engine.SaveProjectText();
      std::string want = c.saved;
      // A save writes "useWide" only when it differs from the plug-in's start. For example,
      // WideConcat with "wideUnits" and "useWide": false differs from true, so `, "useWide":
      // false` is appended. For WideConcat with "useWide": true the key is cut from the
      // expectation. erase(flag) drops everything from the key onward, so useWide must come last.
      if (useWide == startsWide) {
        const std::size_t flag = want.find(R"(, "useWide")");
        if (flag != std::string::npos) want.erase(flag);
      } else if (want.find("useWide") == std::string::npos) {
        want += useWide ? R"(, "useWide": true)" : R"(, "useWide": false)";
      }
      std::string got = EntryOf(saved, "x");
      // Removing newlines and collapsing runs of spaces turns the pretty-printed entry into one
      // line. The space left before the closing brace gives the expectation its trailing ` `.
      got.erase(std::remove(got.begin(), got.end(), '\n'), got.end());
      while (got.find("  ") != std::string::npos) got.erase(got.find("  "), 1);
      EXPECT_EQ(got, R"("id": "x", "type": ")" + std::string(type) + "\"" + want + R"(, "blocks": [] )") << saved;

      // Loading the saved text in a fresh engine must give the same values and the same saved
      // text, so a round trip is stable.
      Fixture again;
      ASSERT_TRUE(Succeeded(again.engine.LoadProjectText(saved)));
      own = OwnTexts(again.engine.Graph().FindChannel("x"));
      EXPECT_EQ(own.narrow, c.own.narrow);
      EXPECT_EQ(own.wide, c.own.wide);
      EXPECT_EQ(own.useWide, useWide);
      EXPECT_EQ(again.engine.SaveProjectText(), saved);
    }
  }
}

TEST(PluginText, BadTextsRefuseTheProject) {
  for (const auto& [entry, why] : std::vector<std::pair<std::string, std::string>>{
           {R"("useWide": "yes")", R"("useWide" is not true or false)"},
           {R"("text": 5)", R"("text" is not a text)"},
           {R"("textBytes": "!!")", R"("textBytes" is not base64)"},
           {R"("wideUnits": [70000])", R"("wideUnits" is not an array of UTF-16 units)"},
           {R"("values": ["a"])", R"(unknown key "values" for a "LocaleLookup" channel)"},
       }) {
    Fixture fx;
    // Each bad key follows `"type": "LocaleLookup", ` in the entry. The message names the
    // channel's index and id before the reason.
    const ProjectResult load = fx.engine.LoadProjectText(Project(R"({"id": "x", "type": "LocaleLookup", )" + entry + "}"));
    EXPECT_FALSE(load);
    EXPECT_EQ(load.message, R"(project: channels[0] (id "x"): )" + why);
  }
  // A plug-in that is no string channel takes none of them.
  Fixture fx;
  // "text" is only accepted for plug-ins derived from the string channel.
  const ProjectResult load = fx.engine.LoadProjectText(Project(R"({"id": "x", "type": "LocaleTableLoad", "text": "a"})"));
  EXPECT_FALSE(load);
  EXPECT_EQ(load.message, R"(project: channels[0] (id "x"): unknown key "text" for a "LocaleTableLoad" channel)");
}
