/*
 * Implements the float, curve, string, vector and matrix value channels. Each non-curve channel
 * keeps its state in a heap block reached through data_, created by its constructors and deleted
 * by its destructor. That block holds an ElementStore, which serves a single value until BindIndex
 * sets an index channel and then one element per index. A plain float channel keeps its unbound
 * value in atomics and uses the store only once it is bound. Writes the store drops are reported
 * once per channel through ReportDropped. Strings are held as immutable shared texts, so pointers
 * handed out by GetString and GetWString stay readable while other threads set new ones.
 */
#include "kestrum/value_channels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <typeinfo>

#include "text/convert.h"
#include "values/element_store.h"

namespace kestrum {

// value and old serve the unbound channel; elements is used only once an index channel is bound.
struct FloatData {
  std::atomic<float> value{0.0f};
  // Holds the value from before the last unbound SetFloat. Writes to an array element leave it
  // unchanged.
  std::atomic<float> old{0.0f};
  float defaultValue = 0.0f;
  bool useDefault = false;
  ElementStore<float> elements;
  // Set once the first dropped write has been reported.
  std::atomic<bool> overflowLogged{false};
};

// A text as the string channel keeps it. A text is never changed once made:
// setting one puts a new one in its place, so a pointer that GetString handed
// out stays readable while another thread sets the channel.
using NarrowText = std::shared_ptr<const std::string>;
using WideText = std::shared_ptr<const std::u16string>;
// useWide is stored with the texts, so each array element carries its own flag.
struct SharedText {
  NarrowText narrow;
  WideText wide;
  bool useWide = false;
};

// A channel read from more threads than this lets go of the first reader's texts.
constexpr std::size_t kMaxReaderThreads = 16;

struct StringData {
  // Reserving room for kMaxReaderThreads entries up front means Lend's push_back never allocates
  // while holding the spin lock.
  StringData() { lent.reserve(kMaxReaderThreads); }

  ElementStore<SharedText> texts;
  bool singleLine = false;
  int maxChars = 0;
  RECT lastRect{0, 0, 0, 0};
  // Advanced by every change made through ChangeText, including writes that were then dropped.
  std::atomic<unsigned long> stamp{0};
  std::atomic<bool> overflowLogged{false};

  // The texts last handed to each reading thread, kept until it reads again.
  struct Lent {
    std::thread::id thread;
    NarrowText narrow;
    WideText wide;
  };
  SpinLock lentLock;
  std::vector<Lent> lent;

  // Keeps text alive for this thread; text comes back holding the one the
  // thread had before, so that it is let go outside the lock.
  template <class Text>
  void Lend(Text& text, Text Lent::*slot) {
    // Example: a thread reads "a" and then "b". The second call swaps "b" into that thread's slot
    // and hands "a" back, so "a" is freed only then. When more than kMaxReaderThreads threads read
    // the channel, the entry added first is evicted, and that thread's last pointer may be freed.
    std::lock_guard<SpinLock> g(lentLock);
    const std::thread::id me = std::this_thread::get_id();
    auto it = std::find_if(lent.begin(), lent.end(), [&](const Lent& l) { return l.thread == me; });
    if (it == lent.end()) {
      // At the limit the oldest entry is erased first, which keeps push_back within the reserved
      // room.
      if (lent.size() >= kMaxReaderThreads) lent.erase(lent.begin());
      lent.push_back(Lent{me, {}, {}});  // within the reserved room: no allocation
      it = lent.end() - 1;
    }
    std::swap((*it).*slot, text);
  }
};

struct VectorData {
  // Built with a zero vector, which is what an index with no element reads back.
  ElementStore<D3DXVECTOR3> vectors{D3DXVECTOR3(0, 0, 0)};
  std::atomic<bool> overflowLogged{false};
};

struct MatrixData {
  ElementStore<D3DXMATRIX> matrices;
  std::atomic<bool> overflowLogged{false};
};

namespace {
// A write the array could not keep is logged once per channel, not per write.
void ReportDropped(Vyr_Channel* channel, std::atomic<bool>& logged, Stored what) {
  // exchange tests and sets the flag in one step, so when two threads drop writes at once only one
  // of them logs.
  if (what == Stored::Kept || logged.exchange(true)) return;
  channel->hostEngine->ErrorMessage(std::string(channel->GetChannelName()) +
                                    (what == Stored::NoMemory
                                         ? std::string(": no memory for the element; value dropped")
                                         : ": element index outside 0.." + std::to_string(kMaxElements - 1) +
                                               "; value dropped"));
}

}  // namespace
}  // namespace kestrum

using namespace kestrum;

// ---------------------------------------------------------------- float

Zel_FloatChannel::Zel_FloatChannel() : data_(new FloatData) {}
// The copy takes the current value and the default settings. old, the array, the index binding and
// the log flag start fresh.
Zel_FloatChannel::Zel_FloatChannel(const Zel_FloatChannel& o) : Vyr_Channel(o), data_(new FloatData) {
  data_->value = o.data_->value.load();
  data_->defaultValue = o.data_->defaultValue;
  data_->useDefault = o.data_->useDefault;
}
Zel_FloatChannel& Zel_FloatChannel::operator=(const Zel_FloatChannel& o) {
  if (this != &o) {
    Vyr_Channel::operator=(o);
    data_->value = o.data_->value.load();
    data_->defaultValue = o.data_->defaultValue;
    data_->useDefault = o.data_->useDefault;
  }
  return *this;
}
Zel_FloatChannel::~Zel_FloatChannel() { delete data_; }

float Zel_FloatChannel::GetFloat() {
  // Unbound reads load the atomic directly and never take the store's lock.
  if (!data_->elements.Index()) return data_->value.load(std::memory_order_relaxed);
  return data_->elements.Get();
}
float Zel_FloatChannel::GetOldFloat() { return data_->old.load(std::memory_order_relaxed); }
void Zel_FloatChannel::SetFloat(float value) {
  if (!data_->elements.Index()) {
    // Saves the current value for GetOldFloat before storing the new one.
    data_->old.store(data_->value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    data_->value.store(value, std::memory_order_relaxed);
    return;
  }
  // When bound, the value goes to the element at the index's current value. An index outside the
  // array's range or a failed allocation drops the value, and that is reported once.
  ReportDropped(this, data_->overflowLogged, data_->elements.Set(value));
}
float Zel_FloatChannel::GetDefaultFloat() { return data_->defaultValue; }
void Zel_FloatChannel::SetDefaultFloat(float value) { data_->defaultValue = value; }
bool Zel_FloatChannel::GetDefaultFloatSetting() { return data_->useDefault; }
void Zel_FloatChannel::SetDefaultFloatSetting(bool use) { data_->useDefault = use; }
void Zel_FloatChannel::BindIndex(Zel_FloatChannel* index) { data_->elements.Bind(index); }
Zel_FloatChannel* Zel_FloatChannel::IndexChannel() const { return data_->elements.Index(); }
std::vector<float> Zel_FloatChannel::Elements() const { return data_->elements.Elements(); }
void Zel_FloatChannel::SetElements(std::vector<float> values) { data_->elements.SetElements(std::move(values)); }

// ---------------------------------------------------------------- curve

float Zel_CurveChannel::GetFloat() {
  // A curve with no points reads 0. A curve with no input reads as if x = 0.
  if (points_.empty()) return 0.0f;
  const float x = input_ ? input_->GetFloat() : 0.0f;
  // NaN passes straight through, since every comparison below would be false for it.
  if (std::isnan(x)) return x;
  // Outside the points' x range the curve holds the end value.
  if (x <= points_.front().first) return points_.front().second;
  if (x >= points_.back().first) return points_.back().second;
  // hi is the first point with x greater than the input and lo is the one before it, so lo.x <= x
  // < hi.x. Example: for points (0, 0) and (10, 100) at x = 2.5, span is 10 and the result is 0 +
  // 100 * 0.25 = 25. When two points share an x, the later one's y applies from that x on.
  auto hi = std::upper_bound(points_.begin(), points_.end(), x,
                             [](float v, const Point& p) { return v < p.first; });
  auto lo = hi - 1;
  const float span = hi->first - lo->first;
  // Guards the division: a span that is not positive, or is NaN, yields hi's y.
  if (!(span > 0.0f)) return hi->second;
  return lo->second + (hi->second - lo->second) * ((x - lo->first) / span);
}

// Everything is checked before assigning, so on false the old points stay. x must be finite and
// non-decreasing; y may be infinite but not NaN.
bool Zel_CurveChannel::SetPoints(std::vector<Point> points) {
  for (const Point& p : points)
    if (!std::isfinite(p.first) || std::isnan(p.second)) return false;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].first < points[i - 1].first) return false;
  points_ = std::move(points);
  return true;
}

// ---------------------------------------------------------------- string

Zel_StringChannel::Zel_StringChannel() : data_(new StringData) {}
// Only the single value is copied. The copy shares o's text objects, which neither side ever
// changes in place.
Zel_StringChannel::Zel_StringChannel(const Zel_StringChannel& o) : Vyr_Channel(o), data_(new StringData) {
  data_->texts.Set(o.data_->texts.Scalar());
}
Zel_StringChannel& Zel_StringChannel::operator=(const Zel_StringChannel& o) {
  if (this != &o) {
    Vyr_Channel::operator=(o);
    // ElementStore's assignment copies only the single value, not the array or the binding.
    data_->texts = o.data_->texts;
  }
  return *this;
}
Zel_StringChannel::~Zel_StringChannel() { delete data_; }

unsigned long Zel_StringChannel::GetTimeStamp() { return data_->stamp.load(); }

namespace {
// Changes the text at the current index, or stores a new one there when there is none.
template <class F>
void ChangeText(StringData& d, Vyr_Channel* channel, F&& change) {
  // With passes null when the bound index has no element. Then a fresh SharedText is changed and
  // stored with Set, which grows the array or reports a drop. Unbound, With always passes the
  // single value, so this fallback serves arrays only.
  if (!d.texts.With([&](SharedText* v) {
        if (!v) return false;
        change(*v);
        return true;
      })) {
    SharedText v;
    change(v);
    ReportDropped(channel, d.overflowLogged, d.texts.Set(std::move(v)));
  }
  ++d.stamp;
}
}  // namespace

const char* Zel_StringChannel::GetString() {
  // The shared_ptr is copied under the store's lock and then lent to this thread, so the returned
  // pointer outlives this call. It stays valid until this thread's next GetString on this channel.
  NarrowText text = data_->texts.With([](SharedText* v) { return v ? v->narrow : NarrowText(); });
  // No text, or an index with no element, reads as an empty string.
  if (!text) return "";
  const char* p = text->c_str();
  data_->Lend(text, &StringData::Lent::narrow);
  return p;
}
void Zel_StringChannel::SetString(const char* text) {
  NarrowText fresh = std::make_shared<const std::string>(text ? text : "");
  // swap leaves the replaced text in fresh, so that text is released after the store's lock is let
  // go rather than while it is held.
  ChangeText(*data_, this, [&](SharedText& v) { v.narrow.swap(fresh); });
}
void Zel_StringChannel::SetSingeLine(bool singleLine) { data_->singleLine = singleLine; }
bool Zel_StringChannel::GetSingeLine() { return data_->singleLine; }
void Zel_StringChannel::SetMaxCars(int count) { data_->maxChars = count; }
void Zel_StringChannel::SetIfUseWChar(bool useWide) {
  ChangeText(*data_, this, [&](SharedText& v) { v.useWide = useWide; });
}
bool Zel_StringChannel::GetIfUseWChar() {
  // An index with no element reads as false.
  return data_->texts.With([](SharedText* v) { return v ? v->useWide : false; });
}
const char16_t* Zel_StringChannel::GetWString() {
  WideText text = data_->texts.With([](SharedText* v) { return v ? v->wide : WideText(); });
  if (!text) return u"";
  const char16_t* p = text->c_str();
  data_->Lend(text, &StringData::Lent::wide);
  return p;
}
void Zel_StringChannel::SetWString(const char16_t* text) {
  // A null pointer is stored as an empty text.
  WideText fresh = std::make_shared<const std::u16string>(text ? std::u16string(text, text::Length16(text)) : std::u16string());
  ChangeText(*data_, this, [&](SharedText& v) { v.wide.swap(fresh); });
}
void Zel_StringChannel::TakeWString(std::u16string&& text) {
  // Only an object of exactly this class adopts the buffer by move. For any derived type the text
  // goes through SetWString and is copied.
  if (typeid(*this) != typeid(Zel_StringChannel)) {
    SetWString(text.c_str());
    return;
  }
  WideText fresh = std::make_shared<const std::u16string>(std::move(text));
  ChangeText(*data_, this, [&](SharedText& v) { v.wide.swap(fresh); });
}
void Zel_StringChannel::AS2WS() {
  // Reads under the lock, converts without it, then writes back in a second locked step. Neither
  // this nor WS2AS advances the stamp.
  const NarrowText narrow = data_->texts.With([](SharedText* v) { return v ? v->narrow : NarrowText(); });
  WideText fresh = std::make_shared<const std::u16string>(text::AnsiToUtf16(narrow ? *narrow : std::string()));
  data_->texts.With([&](SharedText* v) {
    if (v) v->wide.swap(fresh);
    return 0;
  });
}
void Zel_StringChannel::WS2AS() {
  const WideText wide = data_->texts.With([](SharedText* v) { return v ? v->wide : WideText(); });
  NarrowText fresh = std::make_shared<const std::string>(text::Utf16ToAnsi(wide ? *wide : std::u16string()));
  data_->texts.With([&](SharedText* v) {
    if (v) v->narrow.swap(fresh);
    return 0;
  });
}
RECT Zel_StringChannel::GetLastRect() { return data_->lastRect; }
void Zel_StringChannel::SetLastRect(RECT rect) { data_->lastRect = rect; }
void Zel_StringChannel::BindIndex(Zel_FloatChannel* index) { data_->texts.Bind(index); }
Zel_FloatChannel* Zel_StringChannel::IndexChannel() const { return data_->texts.Index(); }
std::vector<Zel_StringChannel::Value> Zel_StringChannel::Elements() const {
  std::vector<Value> out;
  // Null texts come out as empty strings.
  for (const SharedText& t : data_->texts.Elements()) {
    Value v;
    if (t.narrow) v.narrow = *t.narrow;
    if (t.wide) v.wide = *t.wide;
    v.useWide = t.useWide;
    out.push_back(std::move(v));
  }
  return out;
}
// Every element gets non-null texts, even empty ones, unlike elements that ChangeText creates.
void Zel_StringChannel::SetElements(std::vector<Value> values) {
  std::vector<SharedText> texts;
  texts.reserve(values.size());
  for (Value& v : values)
    texts.push_back(SharedText{std::make_shared<const std::string>(std::move(v.narrow)),
                               std::make_shared<const std::u16string>(std::move(v.wide)), v.useWide});
  data_->texts.SetElements(std::move(texts));
}

// ---------------------------------------------------------------- vector

Zel_VectorChannel::Zel_VectorChannel() : data_(new VectorData) {}
// The copy gets the single vector; the array and the binding start empty.
Zel_VectorChannel::Zel_VectorChannel(const Zel_VectorChannel& o) : Vyr_Channel(o), data_(new VectorData) {
  data_->vectors = o.data_->vectors;
}
Zel_VectorChannel& Zel_VectorChannel::operator=(const Zel_VectorChannel& o) {
  if (this != &o) {
    Vyr_Channel::operator=(o);
    data_->vectors = o.data_->vectors;
  }
  return *this;
}
Zel_VectorChannel::~Zel_VectorChannel() { delete data_; }
D3DXVECTOR3 Zel_VectorChannel::GetVector() { return data_->vectors.Get(); }
void Zel_VectorChannel::SetVector(float x, float y, float z) {
  ReportDropped(this, data_->overflowLogged, data_->vectors.Set(D3DXVECTOR3(x, y, z)));
}
void Zel_VectorChannel::BindIndex(Zel_FloatChannel* index) { data_->vectors.Bind(index); }
Zel_FloatChannel* Zel_VectorChannel::IndexChannel() const { return data_->vectors.Index(); }
std::vector<D3DXVECTOR3> Zel_VectorChannel::Elements() const { return data_->vectors.Elements(); }
void Zel_VectorChannel::SetElements(std::vector<D3DXVECTOR3> values) {
  data_->vectors.SetElements(std::move(values));
}

// ---------------------------------------------------------------- matrix


Zel_MatrixChannel::Zel_MatrixChannel() : data_(new MatrixData) {}
Zel_MatrixChannel::Zel_MatrixChannel(const Zel_MatrixChannel& o)
    : Vyr_Channel(o), data_(new MatrixData) {
  data_->matrices = o.data_->matrices;
}
Zel_MatrixChannel& Zel_MatrixChannel::operator=(const Zel_MatrixChannel& o) {
  if (this != &o) {
    Vyr_Channel::operator=(o);
    data_->matrices = o.data_->matrices;
  }
  return *this;
}
Zel_MatrixChannel::~Zel_MatrixChannel() { delete data_; }
D3DXMATRIX Zel_MatrixChannel::GetMatrix() { return data_->matrices.Get(); }
void Zel_MatrixChannel::SetMatrix(const D3DXMATRIX& matrix) {
  ReportDropped(this, data_->overflowLogged, data_->matrices.Set(matrix));
}
void Zel_MatrixChannel::BindIndex(Zel_FloatChannel* index) { data_->matrices.Bind(index); }
Zel_FloatChannel* Zel_MatrixChannel::IndexChannel() const { return data_->matrices.Index(); }
std::vector<D3DXMATRIX> Zel_MatrixChannel::Elements() const { return data_->matrices.Elements(); }
void Zel_MatrixChannel::SetElements(std::vector<D3DXMATRIX> values) {
  data_->matrices.SetElements(std::move(values));
}
