// What the host shows of a project's values: every channel whose class is a
// value channel, read through its getters as a reader would, and the report.
#include <cstdio>

#include "kestrum/engine.h"
#include "kestrum/value_channels.h"
#include "project/text_layout.h"
#include "registry/builtin_types.h"
#include "text/convert.h"
#include "values/json_util.h"

namespace kestrum {

namespace {

// A plug-in's value: its class tells what it is; its type record may name a
// value type for a class that is none (a font hub's base type is the text's).
Json PluginValue(Vyr_Channel* c) {
  Json e = Json::object();
  if (auto* f = dynamic_cast<Zel_FloatChannel*>(c)) {
    e["value"] = FloatToJson(f->GetFloat());
  } else if (auto* s = dynamic_cast<Zel_StringChannel*>(c)) {
    Zel_StringChannel::Value v;
    if (const char* n = s->GetString()) v.narrow = n;
    if (const char16_t* w = s->GetWString()) v.wide = w;
    v.useWide = s->GetIfUseWChar();
    e = TextToJson(v);
  } else if (auto* v = dynamic_cast<Zel_VectorChannel*>(c)) {
    const D3DXVECTOR3 x = v->GetVector();
    e["value"] = Json::array({FloatToJson(x.x), FloatToJson(x.y), FloatToJson(x.z)});
  } else if (auto* m = dynamic_cast<Zel_MatrixChannel*>(c)) {
    const D3DXMATRIX x = m->GetMatrix();
    Json a = Json::array();
    for (const auto& row : x.m)
      for (float f : row) a.push_back(FloatToJson(f));
    e["value"] = std::move(a);
  }
  return e;
}

std::string Number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string Engine::DumpValues() {
  const auto idOf = [this](Vyr_Channel* c) {
    const ChannelRecord* r = graph_.RecordOf(c);
    return r ? r->id : std::string();
  };
  // The text of one JSON object, written an entry at a time as the whole
  // would dump: no document of every value is built.
  const auto dumped = [](const Json& j) { return j.dump(blocks::kIndent, ' ', false, Json::error_handler_t::replace); };
  const std::string level(blocks::kIndent, ' ');
  std::string out;
  for (const auto& rec : graph_.Records()) {
    Vyr_Channel* c = rec->channel.get();
    if (!dynamic_cast<Zel_FloatChannel*>(c) && !dynamic_cast<Zel_StringChannel*>(c) &&
        !dynamic_cast<Zel_VectorChannel*>(c) && !dynamic_cast<Zel_MatrixChannel*>(c))
      continue;
    Json e = Json::object();
    const BuiltinType* builtin =
        (rec->type && rec->type->builtin) ? FindBuiltin(ChannelGraph::TypeOf(c)->typeGuid) : nullptr;
    if (builtin && builtin->saveValue) {
      builtin->saveValue(*c, e, idOf);
      // A curve's entry says how its value is computed; the dump shows the value too.
      if (auto* curve = dynamic_cast<Zel_CurveChannel*>(c)) e["value"] = FloatToJson(curve->GetFloat());
    } else
      e = PluginValue(c);
    if (e.empty()) continue;
    out += out.empty() ? "{\n" : ",\n";
    out += level;
    out += dumped(Json(rec->id));
    out += ": ";
    // One level in: a JSON text holds a line break only between its parts.
    for (const char ch : dumped(e)) {
      out += ch;
      if (ch == '\n') out += level;
    }
  }
  return out.empty() ? "{}\n" : out + "\n}\n";
}

std::string Engine::ReportText() const {
  std::string out;
  for (const ReportLine& r : graph_.Report()) {
    std::string value;
    if (r.count) {
      std::size_t n = 0;
      if (auto* f = dynamic_cast<Zel_FloatChannel*>(r.channel)) n = f->Elements().size();
      else if (auto* v = dynamic_cast<Zel_VectorChannel*>(r.channel)) n = v->Elements().size();
      else if (auto* m = dynamic_cast<Zel_MatrixChannel*>(r.channel)) n = m->Elements().size();
      else if (auto* x = dynamic_cast<Zel_StringChannel*>(r.channel)) n = x->Elements().size();
      value = std::to_string(n);
    } else if (auto* f = dynamic_cast<Zel_FloatChannel*>(r.channel)) {
      value = Number(f->GetFloat());
    } else if (auto* s = dynamic_cast<Zel_StringChannel*>(r.channel)) {
      const char16_t* w = s->GetWString();
      if (s->GetIfUseWChar() && w) {
        value = text::Utf16ToUtf8Exact(w).value_or("?");
      } else {
        const char* n = s->GetString();
        value = n ? n : "";
      }
    } else if (auto* v = dynamic_cast<Zel_VectorChannel*>(r.channel)) {
      const D3DXVECTOR3 x = v->GetVector();
      value = "(" + Number(x.x) + ", " + Number(x.y) + ", " + Number(x.z) + ")";
    } else {
      value = "(not a value)";
    }
    out += r.label + ": " + value + "\n";
  }
  return out;
}

}  // namespace kestrum
