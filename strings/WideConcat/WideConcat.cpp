/*
 * Builds one wide text by appending, in link order, the texts of the string channels on the list
 * link, and gives that text as its own wide text. GetWString runs the channel first, so every read
 * rebuilds the join. CallChannel clears joinedText_ and then appends each child's text. A child
 * that reads this channel again while a run is underway gets the text built so far. AppendPiece
 * lets such a piece come from joinedText_'s own buffer.
 */
#include "WideConcat.h"

#include <functional>

#include "kestrum/plugin.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("CB58715F-848A-4F5D-BB5B-10F85395D008");
constexpr const char* kTypeName = "WideConcat";

enum Link { kInputs, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kStringTypeName, kestrum::kStringChannelGuid, "IN: Unicode Text", true},
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid,
                                            kestrum::TypeFill::Bounded};

// Appends text that may lie inside the joined text itself (this channel read
// again from within its own run).
void AppendPiece(std::u16string& joined, const char16_t* piece) {
  const char16_t* begin = joined.data();
  const std::less<const char16_t*> before;
  // std::less gives a total order even for pointers into different buffers. When the piece lies
  // inside joinedText_, appending could reallocate and free it mid-copy, so it is copied first.
  // Example: joined is "ab" and piece is its own data, so the copy "ab" is appended and gives
  // "abab".
  if (!before(piece, begin) && !before(begin + joined.size(), piece)) {
    const std::u16string copy(piece);
    joined += copy;
  } else {
    joined += piece;
  }
}

}  // namespace

KESTRUM_PLUGIN(WideConcat, kIdentity, kLinks, kLinkCount)

WideConcat::WideConcat() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  // Readers such as another WideConcat take the wide text because this flag is set.
  SetIfUseWChar(true);
  joinedText_.clear();
}

WideConcat::WideConcat(const WideConcat& other) : Zel_StringChannel(other), joinedText_(other.joinedText_) {}

WideConcat& WideConcat::operator=(const WideConcat& other) {
  if (this != &other) {
    Zel_StringChannel::operator=(other);
    joinedText_ = other.joinedText_;
  }
  return *this;
}

WideConcat::~WideConcat() = default;

void WideConcat::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void WideConcat::CallChannel() {
  // A refused run returns at once and leaves joinedText_ as it stands. With [ab, itself, c], the
  // outer run has "ab" when the inner read is refused and returns "ab", giving "abab", then
  // "ababc".
  if (!CheckRenderCount()) return;
  kestrum::RunScope running(*this);
  kestrum::GuardRun(*this, [this] {
    const int n = GetChildLinkPositionCount(kInputs);
    // The clear comes before any child is read, so a re-entrant read sees only this run's partial
    // text.
    joinedText_.clear();
    CkString kit;
    for (int i = 0; i < n; ++i) {
      auto* c = kestrum::AsText(GetChildFromLinkPosition(kInputs, i));
      if (c == nullptr) continue;
      // The flag decides which text is used, even when the other one is non-null.
      if (c->GetIfUseWChar()) {
        if (const char16_t* wide = c->GetWString()) AppendPiece(joinedText_, wide);
      } else if (const char* narrow = c->GetString()) {
        // kit is reused for each narrow piece, so it is cleared first and each conversion holds
        // only one piece.
        kit.clear();
        kit.append(narrow);
        AppendPiece(joinedText_, kit.getUtf16());
      }
    }
  });
}

const char16_t* WideConcat::GetWString() {
  CallChannel();
  // The pointer stays valid only until the next run, because the run clears the string and may
  // reallocate it.
  return joinedText_.c_str();
}
