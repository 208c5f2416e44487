/*
 * A channel plugin whose every run reads a path from its text child and tells the linked
 * phrase-table channel to open that file. Nothing is cached between runs, so each run opens the
 * file again.
 */
#include "LocaleTableLoad.h"

#include <string>

#include "kestrum/phrase_table.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("30D3CC98-AFD9-4206-B08D-2CABFF8CFD0D");
constexpr const char* kTypeName = "LocaleTableLoad";

enum Link { kPack, kPath, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kPhraseTableTypeName, kestrum::kPhraseTableGuid, "LanguagePack"},
    kestrum::TextLink("XML File Path"),
};

// The base type GUID is the type's own, unlike the string-derived lookup channel.
constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(LocaleTableLoad, kIdentity, kLinks, kLinkCount)

LocaleTableLoad::LocaleTableLoad() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }
LocaleTableLoad::LocaleTableLoad(const LocaleTableLoad& other) : Vyr_Channel(other) {}
LocaleTableLoad& LocaleTableLoad::operator=(const LocaleTableLoad& other) {
  Vyr_Channel::operator=(other);
  return *this;
}
LocaleTableLoad::~LocaleTableLoad() = default;

void LocaleTableLoad::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

// A missing child or a null text returns without touching the pack; an empty text is still passed
// on as an empty string.
void LocaleTableLoad::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Vyr_Channel* pack = GetChild(kPack);
    Vyr_Channel* path = GetChild(kPath);
    if (!pack || !path) return;
    const char16_t* text = kestrum::AsText(path)->GetWString();
    if (text == nullptr) return;
    static_cast<Zel_PhraseTableChannel*>(pack)->OpenPhraseBook(std::u16string(text));
  });
}
