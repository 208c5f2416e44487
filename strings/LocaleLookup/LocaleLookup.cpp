/*
 * A string channel plugin whose wide text is fetched from the linked language pack on every read,
 * keyed by the linked English text. The constructor declares the identity and both links, and the
 * dependency list names two runtime libraries.
 */
#include "LocaleLookup.h"

#include <string>

#include "kestrum/phrase_table.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("54D8CE3D-2759-478E-A6BA-C6BAEAABB84F");
constexpr const char* kTypeName = "LocaleLookup";

enum Link { kPack, kEnglish, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kPhraseTableTypeName, kestrum::kPhraseTableGuid, "LanguagePack"},
    kestrum::TextLink("EN String (Unicode)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid,
                                            kestrum::TypeFill::Bounded};

constexpr char16_t kError[] = u"LangPack Error";

}  // namespace

KESTRUM_PLUGIN(LocaleLookup, kIdentity, kLinks, kLinkCount)

LocaleLookup::LocaleLookup() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }
LocaleLookup::LocaleLookup(const LocaleLookup& other) : Zel_StringChannel(other) {}
LocaleLookup& LocaleLookup::operator=(const LocaleLookup& other) {
  Zel_StringChannel::operator=(other);
  return *this;
}
LocaleLookup::~LocaleLookup() = default;

void LocaleLookup::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

// The answer starts as the error text and is replaced only when both children exist and the key is
// non-null and non-empty; GuardRun wraps the lookup.
const char16_t* LocaleLookup::GetWString() {
  const char16_t* answer = kError;
  kestrum::GuardRun(*this, [&] {
    Vyr_Channel* pack = GetChild(kPack);
    Vyr_Channel* english = GetChild(kEnglish);
    if (!pack || !english) return;
    const char16_t* key = kestrum::AsText(english)->GetWString();
    if (key == nullptr || key[0] == 0) return;
    // The key is read again for the argument, as a fresh string the pack owns.
    const char16_t* again = kestrum::AsText(english)->GetWString();
    // The pack's answer is returned as it is, null included, with no fallback to the key.
    answer = static_cast<Zel_PhraseTableChannel*>(pack)->GetPhrase(std::u16string(again != nullptr ? again : u""));
  });
  return answer;
}
