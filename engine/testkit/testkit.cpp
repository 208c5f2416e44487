/*
 * Gives the tests an engine and ready-made channels. Fixture wraps one Engine, optionally pointed
 * at a plug-in folder. It builds each value channel by creating it through the engine by type name
 * and then setting its value; the array forms bind an index channel before storing their elements.
 * Its log queries pick the engine's log lines by level. RecordingFloat and RecordingVector append
 * an entry to a shared, mutex-guarded Trace on every get or set before doing the base channel's
 * work, and AddRecordingFloat and AddRecordingVector give them to the engine to own.
 */
#include "testkit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrum::test {

// Delegates with the build's plug-in folder; if that macro expands to an empty string, no folder
// is used.
Fixture::Fixture() : Fixture(KESTRUM_PLUGIN_DIR) {}

Fixture::Fixture(const std::string& pluginDir) {
  // Only the plug-ins a test names are loaded, as the host does for a project.
  if (!pluginDir.empty()) engine.UsePluginFolder(pluginDir);
}

Vyr_Channel* Fixture::Make(const std::string& typeNameOrGuid, const std::string& id) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; a failed create is reported and null is returned.
  Vyr_Channel* c = engine.Create(typeNameOrGuid, id);
  EXPECT_NE(c, nullptr) << "cannot create " << typeNameOrGuid;
  return c;
}

Zel_FloatChannel* Fixture::Float(float value, const std::string& id) {
  // The typed Make only static_casts the pointer, so the type name must make an object of that
  // class.
  auto* c = Make<Zel_FloatChannel>(kFloatTypeName, id);
  c->SetFloat(value);
  return c;
}

Zel_FloatChannel* Fixture::FloatArray(Zel_FloatChannel* index, std::vector<float> values, const std::string& id) {
  auto* c = Make<Zel_FloatChannel>(kFloatTypeName, id);
  // The index is bound before the elements are stored; the values are moved through, not copied.
  c->BindIndex(index);
  c->SetElements(std::move(values));
  return c;
}

Zel_VectorChannel* Fixture::Vector(float x, float y, float z, const std::string& id) {
  auto* c = Make<Zel_VectorChannel>(kVectorTypeName, id);
  c->SetVector(x, y, z);
  return c;
}

Zel_VectorChannel* Fixture::VectorArray(Zel_FloatChannel* index, std::vector<D3DXVECTOR3> values,
                                        const std::string& id) {
  auto* c = Make<Zel_VectorChannel>(kVectorTypeName, id);
  c->BindIndex(index);
  c->SetElements(std::move(values));
  return c;
}

Zel_MatrixChannel* Fixture::Matrix(const D3DXMATRIX& m, const std::string& id) {
  auto* c = Make<Zel_MatrixChannel>(kMatrixTypeName, id);
  c->SetMatrix(m);
  return c;
}

Zel_MatrixChannel* Fixture::MatrixArray(Zel_FloatChannel* index, std::vector<D3DXMATRIX> values,
                                        const std::string& id) {
  auto* c = Make<Zel_MatrixChannel>(kMatrixTypeName, id);
  c->BindIndex(index);
  c->SetElements(std::move(values));
  return c;
}

Zel_StringChannel* Fixture::Text(const std::string& narrow, const std::string& id) {
  auto* c = Make<Zel_StringChannel>(kStringTypeName, id);
  c->SetString(narrow.c_str());
  return c;
}

Zel_StringChannel* Fixture::WideText(const std::u16string& wide, const std::string& id) {
  auto* c = Make<Zel_StringChannel>(kStringTypeName, id);
  // The wide text is stored and then the channel is flagged to use it.
  c->SetWString(wide.c_str());
  c->SetIfUseWChar(true);
  return c;
}

Zel_CurveChannel* Fixture::Curve(Zel_FloatChannel* input, std::vector<Zel_CurveChannel::Point> points,
                                 const std::string& id) {
  auto* c = Make<Zel_CurveChannel>(kCurveTypeName, id);
  c->SetInput(input);
  // A rejected point list fails the test but still returns the channel.
  EXPECT_TRUE(c->SetPoints(std::move(points)));
  return c;
}

void Fixture::Link(Vyr_Channel* parent, int link, Vyr_Channel* child) {
  EXPECT_TRUE(engine.Graph().Link(parent, link, child)) << "link " << link;
}

std::vector<std::string> Fixture::Errors() {
  std::vector<std::string> out;
  // Keeps the text of Error-level lines in log order; Infos does the same for Info-level lines, so
  // lines at other levels appear in neither.
  for (const LogLine& l : engine.GetLog().Lines())
    if (l.level == LogLine::Error) out.push_back(l.text);
  return out;
}

std::vector<std::string> Fixture::Infos() {
  std::vector<std::string> out;
  for (const LogLine& l : engine.GetLog().Lines())
    if (l.level == LogLine::Info) out.push_back(l.text);
  return out;
}

void Trace::Add(std::string entry) {
  // Every access takes the mutex, so channels called from several threads can append without
  // tearing the vector.
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Trace::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so callers iterate without holding it.
  return entries_;
}

void Trace::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::vector<std::string> Trace::Filter(const std::string& prefix) const {
  std::vector<std::string> out;
  // A prefix test: entries shorter than the prefix never match, and an empty prefix keeps all.
  // With "a." as the prefix, "a.GetFloat" is kept but "ab.GetFloat" is not.
  for (const std::string& e : Entries())
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

std::string Num(float v) {
  // NaN is caught first so the trace always reads "nan", whatever sign printf would show. "%g"
  // gives 1.5 as "1.5", -0.0 as "-0" and 1e7 as "1e+07".
  if (std::isnan(v)) return "nan";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

float RecordingFloat::GetFloat() {
  // The entry is added before any input is read, so this channel's entry comes ahead of the one
  // its input records.
  trace_->Add(label_ + ".GetFloat");
  // With a function set, the stored value is ignored: with input x at 3 and f doubling, the answer
  // is 6. Without an input, f gets 0.
  if (f_) return f_(input_ ? input_->GetFloat() : 0.0f);
  return Zel_FloatChannel::GetFloat();
}

void RecordingFloat::SetFloat(float v) {
  trace_->Add(label_ + ".SetFloat(" + Num(v) + ")");
  Zel_FloatChannel::SetFloat(v);
}

D3DXVECTOR3 RecordingVector::GetVector() {
  trace_->Add(label_ + ".GetVector");
  return Zel_VectorChannel::GetVector();
}

void RecordingVector::SetVector(float x, float y, float z) {
  trace_->Add(label_ + ".SetVector(" + Num(x) + "," + Num(y) + "," + Num(z) + ")");
  Zel_VectorChannel::SetVector(x, y, z);
}

RecordingFloat* AddRecordingFloat(Fixture& fx, Trace& trace, const std::string& label) {
  auto* c = new RecordingFloat(&trace, label);
  // The engine takes ownership through the unique_ptr, so the returned pointer lives as long as
  // the engine. The label doubles as the channel id.
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(c), MakeChannelType(kFloatTypeName, kFloatChannelGuid, kFloatChannelGuid),
                  label);
  return c;
}

RecordingVector* AddRecordingVector(Fixture& fx, Trace& trace, const std::string& label) {
  auto* c = new RecordingVector(&trace, label);
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(c),
                  MakeChannelType(kVectorTypeName, kVectorChannelGuid, kVectorChannelGuid), label);
  return c;
}

}  // namespace kestrum::test
