// The language-pack channel ("LanguagePack"): the phrase table of one
// language, loaded from a pack file (docs/language-pack.md), that answers the
// translation of an English interface text.
#pragma once

#include <string>
#include <unordered_map>

#include "kestrum/channel.h"

namespace kestrum {
constexpr GUID kPhraseTableGuid = MakeGuid("DAE89EFD-01BD-42F9-935E-CBC384850A36");
constexpr const char* kPhraseTableTypeName = "LanguagePack";
}  // namespace kestrum

// Both operations take their argument by value: the caller builds a fresh
// string, this channel owns it and it is gone when the call returns.
class KESTRUM_API Zel_PhraseTableChannel : public Vyr_Channel {
 public:
  Zel_PhraseTableChannel();
  Zel_PhraseTableChannel(const Zel_PhraseTableChannel& other);
  Zel_PhraseTableChannel& operator=(const Zel_PhraseTableChannel& other);
  ~Zel_PhraseTableChannel() override;

  // Loads the pack file at path (UTF-16; '\' taken as '/') and makes it the
  // table. A file that cannot be read or parsed keeps the table held, with
  // one error line naming the file and the reason.
  virtual void OpenPhraseBook(std::u16string path);
  // The translation of key, owned by the table until the next load. A key the
  // table lacks, or any key before a load, answers the key itself, held until
  // the next lookup.
  virtual const char16_t* GetPhrase(std::u16string key);

  // Engine side: the phrases held and the file they came from.
  std::size_t PhraseCount() const { return table_.size(); }
  const std::string& LoadedFile() const { return file_; }

 private:
  std::unordered_map<std::u16string, std::u16string> table_;
  std::u16string unknown_;
  std::string file_;
};
