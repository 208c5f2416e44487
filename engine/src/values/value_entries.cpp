// The value channels as project entries: "value" for one value, or "index"
// (the id of the index channel) with "values" for an array.
#include <functional>

#include "kestrum/value_channels.h"
#include "registry/builtin_types.h"
#include "text/convert.h"
#include "values/json_util.h"

namespace kestrum {
namespace {

// Reads one JSON value into a T and returns false when the value does not fit.
template <class T>
using Parse = std::function<bool(const Json&, T&)>;

// Stores the message in *error, which must not be null, and returns false, so callers can write
// return Fail(...).
bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// The shared part of every value channel: the index binding and the array or single value.
template <class Channel, class T>
bool LoadIndexed(Channel& ch, const Json& e, const Resolver& resolve, std::string* error, const char* what,
                 const Parse<T>& parse, const std::function<void(const T&)>& setOne) {
  // Everything is checked and parsed before BindIndex and SetElements run, so a failing entry
  // leaves the channel's binding and array as they were.
  if (e.contains("index")) {
    if (!e["index"].is_string()) return Fail(error, "\"index\" must be a channel id");
    const std::string id = e["index"].get<std::string>();
    // resolve maps a project id to a channel. The dynamic_cast accepts only float channels, or
    // types derived from them, as an index.
    auto* index = dynamic_cast<Zel_FloatChannel*>(resolve(id));
    if (!index) return Fail(error, "\"index\": \"" + id + "\" is not a Value channel of this project");
    // For a float channel, binding itself would make GetFloat call itself to find its index. Both
    // sides are compared as Vyr_Channel* because Channel need not be a float channel.
    if (static_cast<Vyr_Channel*>(index) == static_cast<Vyr_Channel*>(&ch))
      return Fail(error, "\"index\" names the channel itself");
    if (e.contains("value")) return Fail(error, "an array (\"index\") takes \"values\", not \"value\"");
    std::vector<T> values;
    if (e.contains("values")) {
      const Json& arr = e["values"];
      if (!arr.is_array()) return Fail(error, "\"values\" must be an array");
      // The cap is checked before resize, so an oversized array never allocates.
      if (arr.size() > kMaxElements) return Fail(error, "\"values\" holds more than " + std::to_string(kMaxElements) + " elements");
      values.resize(arr.size());
      for (std::size_t i = 0; i < arr.size(); ++i)
        if (!parse(arr[i], values[i]))
          return Fail(error, "\"values\"[" + std::to_string(i) + "] is not " + what);
    }
    ch.BindIndex(index);
    ch.SetElements(std::move(values));
    return true;
  }
  // Without an index only "value" is allowed. When it is absent, the channel keeps what it was
  // made with.
  if (e.contains("values")) return Fail(error, "\"values\" needs an \"index\" channel");
  if (e.contains("value")) {
    T v{};
    if (!parse(e["value"], v)) return Fail(error, std::string("\"value\" is not ") + what);
    setOne(v);
  }
  return true;
}

template <class Channel, class T>
void SaveIndexed(Channel& ch, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf,
                 const std::function<Json(const T&)>& toJson, const T& one) {
  // A bound channel saves its binding and all its elements and does not use one, so callers pass a
  // zero value instead of reading an element.
  if (Zel_FloatChannel* index = ch.IndexChannel()) {
    e["index"] = idOf(index);
    Json arr = Json::array();
    for (const T& v : ch.Elements()) arr.push_back(toJson(v));
    e["values"] = std::move(arr);
  } else {
    e["value"] = toJson(one);
  }
}

bool ParseFloat(const Json& j, float& out) {
  auto f = JsonToFloat(j);
  if (!f) return false;
  out = *f;
  return true;
}

template <std::size_t N>
bool ParseFloats(const Json& j, float* out) {
  // Requires exactly N entries; for example, [1, 2] fails ParseFloats<3>.
  if (!j.is_array() || j.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (!ParseFloat(j[i], out[i])) return false;
  return true;
}

template <std::size_t N>
Json FloatsToJson(const float* v) {
  Json arr = Json::array();
  for (std::size_t i = 0; i < N; ++i) arr.push_back(FloatToJson(v[i]));
  return arr;
}

// A plain string sets only the narrow text. In an object, each field present overwrites its part
// of v and absent fields leave v as it was, which LoadTextPart relies on. When both are given,
// textBytes wins over text and wideUnits wins over wide.
bool ParseText(const Json& j, Zel_StringChannel::Value& v) {
  if (j.is_string()) {
    v.narrow = j.get<std::string>();
    return true;
  }
  if (!j.is_object()) return false;
  if (j.contains("text")) {
    if (!j["text"].is_string()) return false;
    v.narrow = j["text"].get<std::string>();
  }
  if (j.contains("textBytes")) {
    if (!j["textBytes"].is_string()) return false;
    auto bytes = Base64Decode(j["textBytes"].get<std::string>());
    if (!bytes) return false;
    v.narrow.assign(bytes->begin(), bytes->end());
  }
  if (j.contains("wide")) {
    if (!j["wide"].is_string()) return false;
    auto w = text::Utf8ToUtf16Exact(j["wide"].get<std::string>());
    if (!w) return false;
    v.wide = *w;
  }
  if (j.contains("wideUnits")) {
    if (!j["wideUnits"].is_array()) return false;
    v.wide.clear();
    for (const Json& u : j["wideUnits"]) {
      // Each unit must be an integer in 0..0xFFFF, so lone surrogates load unchanged.
      if (!u.is_number_integer() || u.get<std::int64_t>() < 0 || u.get<std::int64_t>() > 0xFFFF) return false;
      v.wide.push_back(static_cast<char16_t>(u.get<std::int64_t>()));
    }
  }
  if (j.contains("useWide")) {
    if (!j["useWide"].is_boolean()) return false;
    v.useWide = j["useWide"].get<bool>();
  }
  return true;
}

// The keys that the float, vector and matrix entries own.
const std::vector<std::string> kIndexedKeys = {"value", "values", "index"};

BuiltinRegistrar g_float{BuiltinType{
    MakeChannelType(kFloatTypeName, kFloatChannelGuid), [] { return new Zel_FloatChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver& r, std::string* err) {
      auto& ch = static_cast<Zel_FloatChannel&>(c);
      return LoadIndexed<Zel_FloatChannel, float>(ch, e, r, err, "a number", ParseFloat,
                                                  [&](const float& v) { ch.SetFloat(v); });
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf) {
      auto& ch = static_cast<Zel_FloatChannel&>(c);
      // A bound channel's value is not read, since SaveIndexed ignores it.
      SaveIndexed<Zel_FloatChannel, float>(ch, e, idOf, FloatToJson, ch.IndexChannel() ? 0.0f : ch.GetFloat());
    },
    kIndexedKeys}};

BuiltinRegistrar g_curve{BuiltinType{
    MakeChannelType(kCurveTypeName, kCurveChannelGuid, kFloatChannelGuid), [] { return new Zel_CurveChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver& resolve, std::string* err) {
      auto& ch = static_cast<Zel_CurveChannel&>(c);
      if (e.contains("input")) {
        if (!e["input"].is_string()) return Fail(err, "\"input\" must be a channel id");
        const std::string id = e["input"].get<std::string>();
        auto* in = dynamic_cast<Zel_FloatChannel*>(resolve(id));
        if (!in) return Fail(err, "\"input\": \"" + id + "\" is not a Value channel of this project");
        // A curve fed by itself would call its own GetFloat to get its input.
        if (static_cast<Vyr_Channel*>(in) == &c) return Fail(err, "\"input\" names the curve itself");
        ch.SetInput(in);
      }
      // An entry without "points" passes an empty list, which leaves the curve with no points, so
      // it reads 0.
      std::vector<Zel_CurveChannel::Point> pts;
      if (e.contains("points")) {
        if (!e["points"].is_array()) return Fail(err, "\"points\" must be an array of [x, y] pairs");
        for (std::size_t i = 0; i < e["points"].size(); ++i) {
          float xy[2];
          if (!ParseFloats<2>(e["points"][i], xy))
            return Fail(err, "\"points\"[" + std::to_string(i) + "] is not an [x, y] pair");
          pts.emplace_back(xy[0], xy[1]);
        }
      }
      if (!ch.SetPoints(std::move(pts))) return Fail(err, "\"points\" must be finite and sorted by x");
      return true;
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf) {
      auto& ch = static_cast<Zel_CurveChannel&>(c);
      if (ch.Input()) e["input"] = idOf(ch.Input());
      Json pts = Json::array();
      for (const auto& p : ch.Points()) pts.push_back(Json::array({FloatToJson(p.first), FloatToJson(p.second)}));
      e["points"] = std::move(pts);
    },
    {"input", "points"}}};

BuiltinRegistrar g_string{BuiltinType{
    MakeChannelType(kStringTypeName, kStringChannelGuid), [] { return new Zel_StringChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver& r, std::string* err) {
      auto& ch = static_cast<Zel_StringChannel&>(c);
      // A single text may also be written with its fields at the top level.
      Json single = e.contains("value") ? e["value"] : Json::object();
      // Example: {"text": "hi", "useWide": true} becomes {"value": {"text": "hi", "useWide":
      // true}} for LoadIndexed. A string "value" given next to such a field is an error.
      for (const char* k : {"text", "textBytes", "wide", "wideUnits", "useWide"}) {
        if (!e.contains(k)) continue;
        if (!single.is_object() && !single.is_null())
          return Fail(err, std::string("\"value\" and \"") + k + "\" cannot both be given");
        single[k] = e[k];
      }
      // The top-level fields are removed so that only the merged "value" reaches LoadIndexed.
      Json entry = e;
      for (const char* k : {"text", "textBytes", "wide", "wideUnits", "useWide"}) entry.erase(k);
      // A null or absent value counts as empty and is skipped; a number or an array is rejected
      // here.
      if (!single.empty() && !single.is_object() && !single.is_string())
        return Fail(err, "\"value\" is not a text");
      if (!single.empty()) entry["value"] = single;
      return LoadIndexed<Zel_StringChannel, Zel_StringChannel::Value>(
          ch, entry, r, err, "a text", ParseText, [&](const Zel_StringChannel::Value& v) {
            // Each setter goes through ChangeText, so one loaded value advances the stamp three
            // times.
            ch.SetString(v.narrow.c_str());
            ch.SetWString(v.wide.c_str());
            ch.SetIfUseWChar(v.useWide);
          });
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf) {
      auto& ch = static_cast<Zel_StringChannel&>(c);
      Zel_StringChannel::Value one;
      // A bound channel saves from Elements, so one stays empty.
      if (!ch.IndexChannel()) {
        one.narrow = ch.GetString();
        one.wide = ch.GetWString();
        one.useWide = ch.GetIfUseWChar();
      }
      SaveIndexed<Zel_StringChannel, Zel_StringChannel::Value>(ch, e, idOf, TextToJson, one);
      // A single text is flattened back to the top-level form, such as {"text": "hi"}, matching
      // what the loader accepts.
      if (e.contains("value")) {
        Json v = e["value"];
        e.erase("value");
        for (auto& [k, val] : v.items()) e[k] = val;
      }
    },
    {"value", "values", "index", "text", "textBytes", "wide", "wideUnits", "useWide"}}};

BuiltinRegistrar g_vector{BuiltinType{
    MakeChannelType(kVectorTypeName, kVectorChannelGuid), [] { return new Zel_VectorChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver& r, std::string* err) {
      auto& ch = static_cast<Zel_VectorChannel&>(c);
      // The three floats are read through &v.x, so x, y and z must lie next to each other in
      // D3DXVECTOR3.
      return LoadIndexed<Zel_VectorChannel, D3DXVECTOR3>(
          ch, e, r, err, "an [x, y, z] vector", [](const Json& j, D3DXVECTOR3& v) { return ParseFloats<3>(j, &v.x); },
          [&](const D3DXVECTOR3& v) { ch.SetVector(v.x, v.y, v.z); });
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf) {
      auto& ch = static_cast<Zel_VectorChannel&>(c);
      SaveIndexed<Zel_VectorChannel, D3DXVECTOR3>(
          ch, e, idOf, [](const D3DXVECTOR3& v) { return FloatsToJson<3>(&v.x); },
          ch.IndexChannel() ? D3DXVECTOR3(0, 0, 0) : ch.GetVector());
    },
    kIndexedKeys}};

BuiltinRegistrar g_matrix{BuiltinType{
    MakeChannelType(kMatrixTypeName, kMatrixChannelGuid), [] { return new Zel_MatrixChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver& r, std::string* err) {
      auto& ch = static_cast<Zel_MatrixChannel&>(c);
      // Sixteen numbers fill m[0][0] onward, four rows of four in order.
      return LoadIndexed<Zel_MatrixChannel, D3DXMATRIX>(
          ch, e, r, err, "a 16-number matrix (rows in order)",
          [](const Json& j, D3DXMATRIX& m) { return ParseFloats<16>(j, &m.m[0][0]); },
          [&](const D3DXMATRIX& m) { ch.SetMatrix(m); });
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>& idOf) {
      auto& ch = static_cast<Zel_MatrixChannel&>(c);
      SaveIndexed<Zel_MatrixChannel, D3DXMATRIX>(
          ch, e, idOf, [](const D3DXMATRIX& m) { return FloatsToJson<16>(&m.m[0][0]); },
          ch.IndexChannel() ? D3DXMATRIX{} : ch.GetMatrix());
    },
    kIndexedKeys}};

}  // namespace

// The same five keys the string entry merges into "value".
const std::vector<std::string>& TextPartKeys() {
  static const std::vector<std::string> keys = {"text", "textBytes", "wide", "wideUnits", "useWide"};
  return keys;
}

// The qualified calls bind statically, so an override in a derived plug-in is bypassed and the
// channel's own stored texts are read.
Zel_StringChannel::Value TextPartOf(Zel_StringChannel& channel) {
  Zel_StringChannel::Value v;
  if (const char* narrow = channel.Zel_StringChannel::GetString()) v.narrow = narrow;
  if (const char16_t* wide = channel.Zel_StringChannel::GetWString()) v.wide = wide;
  v.useWide = channel.Zel_StringChannel::GetIfUseWChar();
  return v;
}

bool LoadTextPart(Zel_StringChannel& channel, const Json& entry, std::string* error) {
  // Starts from the current texts, so keys the entry leaves out keep their values.
  Zel_StringChannel::Value v = TextPartOf(channel);
  bool any = false;
  for (const std::string& key : TextPartKeys()) {
    if (!entry.contains(key)) continue;
    any = true;
    // Each key is parsed on its own as a one-field object, so the message can name the key that
    // failed.
    if (!ParseText(Json{{key, entry[key]}}, v))
      return Fail(error, "\"" + key + "\" is not " +
                             (key == "useWide"     ? "true or false"
                              : key == "textBytes" ? "base64"
                              : key == "wideUnits" ? "an array of UTF-16 units"
                                                   : "a text"));
  }
  // Nothing is written unless the entry has a text key. A parse error writes nothing either, since
  // the setters run only after the loop.
  if (!any) return true;
  channel.Zel_StringChannel::SetString(v.narrow.c_str());
  channel.Zel_StringChannel::SetWString(v.wide.c_str());
  channel.Zel_StringChannel::SetIfUseWChar(v.useWide);
  return true;
}

void SaveTextPart(Zel_StringChannel& channel, const Zel_StringChannel::Value& start, Json& entry) {
  const Zel_StringChannel::Value now = TextPartOf(channel);
  const Json all = TextToJson(now);
  for (const char* key : {"text", "textBytes"})
    if (now.narrow != start.narrow && all.contains(key)) entry[key] = all[key];
  if (now.wide != start.wide) {
    // TextToJson omits an empty wide text, so a change to empty is written as "wide": ""
    // explicitly; without that it could not be told from no change.
    if (now.wide.empty()) entry["wide"] = "";
    for (const char* key : {"wide", "wideUnits"})
      if (all.contains(key)) entry[key] = all[key];
  }
  // useWide is written only when it differs from start.
  if (now.useWide != start.useWide) entry["useWide"] = now.useWide;
}

// Returns the channel this one reads its input or index from, or null. The curve is tested before
// the float channel so that a curve yields its input.
Vyr_Channel* ValueSourceOf(Vyr_Channel* channel) {
  if (auto* curve = dynamic_cast<Zel_CurveChannel*>(channel)) return curve->Input();
  if (auto* f = dynamic_cast<Zel_FloatChannel*>(channel)) return f->IndexChannel();
  if (auto* s = dynamic_cast<Zel_StringChannel*>(channel)) return s->IndexChannel();
  if (auto* v = dynamic_cast<Zel_VectorChannel*>(channel)) return v->IndexChannel();
  if (auto* m = dynamic_cast<Zel_MatrixChannel*>(channel)) return m->IndexChannel();
  return nullptr;
}

void ForgetValueSource(Vyr_Channel* channel, const Vyr_Channel* gone) {
  // Cuts the link only when gone is this channel's current source; a null gone does nothing.
  if (!gone || ValueSourceOf(channel) != gone) return;
  if (auto* curve = dynamic_cast<Zel_CurveChannel*>(channel)) curve->SetInput(nullptr);
  else if (auto* f = dynamic_cast<Zel_FloatChannel*>(channel)) f->BindIndex(nullptr);
  else if (auto* s = dynamic_cast<Zel_StringChannel*>(channel)) s->BindIndex(nullptr);
  else if (auto* v = dynamic_cast<Zel_VectorChannel*>(channel)) v->BindIndex(nullptr);
  else if (auto* m = dynamic_cast<Zel_MatrixChannel*>(channel)) m->BindIndex(nullptr);
}
}  // namespace kestrum
