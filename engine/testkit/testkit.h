// Helpers for plug-in tests: an engine with the built plug-ins loaded, value
// channels and arrays made in one call, and channels that record every
// operation called on them into one ordered trace.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrum/crt.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

namespace kestrum {

// A project load or save as an assertion: on failure, its message.
inline ::testing::AssertionResult Succeeded(const ProjectResult& result) {
  if (result.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.message;
}

}  // namespace kestrum

namespace kestrum::test {

class Fixture {
 public:
  // Loads every plug-in of the build's plug-in folder (none for an empty path).
  Fixture();
  explicit Fixture(const std::string& pluginDir);

  Engine engine;

  Vyr_Channel* Make(const std::string& typeNameOrGuid, const std::string& id = {});
  template <class T>
  T* Make(const std::string& typeNameOrGuid, const std::string& id = {}) {
    return static_cast<T*>(Make(typeNameOrGuid, id));
  }

  Zel_FloatChannel* Float(float value = 0.0f, const std::string& id = {});
  // An array bound to index, holding values at 0, 1, 2, ...
  Zel_FloatChannel* FloatArray(Zel_FloatChannel* index, std::vector<float> values = {}, const std::string& id = {});
  Zel_VectorChannel* Vector(float x = 0, float y = 0, float z = 0, const std::string& id = {});
  Zel_VectorChannel* VectorArray(Zel_FloatChannel* index, std::vector<D3DXVECTOR3> values = {},
                                 const std::string& id = {});
  Zel_MatrixChannel* Matrix(const D3DXMATRIX& m, const std::string& id = {});
  Zel_MatrixChannel* MatrixArray(Zel_FloatChannel* index, std::vector<D3DXMATRIX> values = {},
                                 const std::string& id = {});
  Zel_StringChannel* Text(const std::string& narrow, const std::string& id = {});
  Zel_StringChannel* WideText(const std::u16string& wide, const std::string& id = {});
  Zel_CurveChannel* Curve(Zel_FloatChannel* input, std::vector<Zel_CurveChannel::Point> points,
                          const std::string& id = {});

  // Links and expects success.
  void Link(Vyr_Channel* parent, int link, Vyr_Channel* child);
  void Run(Vyr_Channel* channel) { engine.Frames().Run(channel); }

  std::vector<std::string> LogTexts() { return engine.GetLog().Texts(); }
  std::vector<std::string> Errors();
  std::vector<std::string> Infos();
  void ClearLog() { engine.GetLog().Clear(); }
};

// One ordered list of the operations called on recording channels.
class Trace {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  void Clear();
  // Entries with this prefix only.
  std::vector<std::string> Filter(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Formats a float the way the trace writes it ("1.5", "-0", "nan").
std::string Num(float v);

// A float channel that records "label.GetFloat" and "label.SetFloat(v)".
// A function f makes GetFloat answer f(input) of another float channel.
class RecordingFloat : public Zel_FloatChannel {
 public:
  RecordingFloat(Trace* trace, std::string label) : trace_(trace), label_(std::move(label)) {}
  float GetFloat() override;
  void SetFloat(float v) override;
  void SetFunction(Zel_FloatChannel* input, std::function<float(float)> f) {
    input_ = input;
    f_ = std::move(f);
  }

 private:
  Trace* trace_;
  std::string label_;
  Zel_FloatChannel* input_ = nullptr;
  std::function<float(float)> f_;
};

// A vector channel that records "label.SetVector(x,y,z)" and "label.GetVector".
class RecordingVector : public Zel_VectorChannel {
 public:
  RecordingVector(Trace* trace, std::string label) : trace_(trace), label_(std::move(label)) {}
  D3DXVECTOR3 GetVector() override;
  void SetVector(float x, float y, float z) override;

 private:
  Trace* trace_;
  std::string label_;
};

// Puts a recording channel into the fixture's engine.
RecordingFloat* AddRecordingFloat(Fixture& fx, Trace& trace, const std::string& label);
RecordingVector* AddRecordingVector(Fixture& fx, Trace& trace, const std::string& label);

}  // namespace kestrum::test
