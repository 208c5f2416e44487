// The engine's value channels: float, text, vector and matrix, and the curve.
// Any of them can be an element bound to an index channel: it then reads and
// writes the value stored under the index that channel holds now.
#pragma once

#include <utility>
#include <vector>

#include "d3d9/types.h"
#include "kestrum/channel.h"

namespace kestrum {
constexpr GUID kFloatChannelGuid = MakeGuid("BE69CCC4-CFC1-4362-AC81-767D199BBFC3");
constexpr GUID kStringChannelGuid = MakeGuid("6E6FB247-4627-4FBE-8973-48344F23881E");
constexpr GUID kVectorChannelGuid = MakeGuid("9D045960-EAC2-4C40-9BBF-10F32F7FA305");
constexpr GUID kMatrixChannelGuid = MakeGuid("2F605354-314D-4775-86E4-1F733550B227");
constexpr GUID kCurveChannelGuid = MakeGuid("5C1A0E7B-3D64-4F2A-9B8E-2A71C4D90F36");
constexpr const char* kFloatTypeName = "Value";
constexpr const char* kStringTypeName = "Text";
constexpr const char* kVectorTypeName = "Value Vector";
constexpr const char* kMatrixTypeName = "Matrix";
constexpr const char* kCurveTypeName = "Curve";

// Highest element count an array keeps; writes past it are dropped.
constexpr std::size_t kMaxElements = std::size_t{1} << 22;

struct FloatData;
struct StringData;
struct VectorData;
struct MatrixData;
}  // namespace kestrum

class KESTRUM_API Zel_FloatChannel : public Vyr_Channel {
 public:
  Zel_FloatChannel();
  Zel_FloatChannel(const Zel_FloatChannel& other);
  Zel_FloatChannel& operator=(const Zel_FloatChannel& other);
  ~Zel_FloatChannel() override;

  virtual float GetFloat();
  virtual float GetOldFloat();
  virtual void SetFloat(float value);
  virtual float GetDefaultFloat();
  virtual void SetDefaultFloat(float value);
  virtual bool GetDefaultFloatSetting();
  virtual void SetDefaultFloatSetting(bool use);

  // Engine side: element binding and the whole array.
  void BindIndex(Zel_FloatChannel* index);
  Zel_FloatChannel* IndexChannel() const;
  std::vector<float> Elements() const;
  void SetElements(std::vector<float> values);

 private:
  kestrum::FloatData* data_;
};

class KESTRUM_API Zel_StringChannel : public Vyr_Channel {
 public:
  Zel_StringChannel();
  Zel_StringChannel(const Zel_StringChannel& other);
  Zel_StringChannel& operator=(const Zel_StringChannel& other);
  ~Zel_StringChannel() override;

  unsigned long GetTimeStamp() override;

  virtual const char* GetString();
  virtual void SetString(const char* text);
  virtual void SetSingeLine(bool singleLine);
  virtual bool GetSingeLine();
  virtual void SetMaxCars(int count);
  virtual void SetIfUseWChar(bool useWide);
  virtual bool GetIfUseWChar();
  virtual const char16_t* GetWString();
  virtual void SetWString(const char16_t* text);
  virtual void AS2WS();
  virtual void WS2AS();
  virtual RECT GetLastRect();
  virtual void SetLastRect(RECT rect);

  // One stored text: the narrow bytes, the wide units and which one is valid.
  struct Value {
    std::string narrow;
    std::u16string wide;
    bool useWide = false;
  };
  // Engine side: element binding and the whole array.
  void BindIndex(Zel_FloatChannel* index);
  Zel_FloatChannel* IndexChannel() const;
  std::vector<Value> Elements() const;
  void SetElements(std::vector<Value> values);
  // Sets the wide text as SetWString does, taking over the text given with
  // its length: a long text is neither copied nor scanned for its end. A
  // class that overrides SetWString is given the text through it.
  void TakeWString(std::u16string&& text);

 private:
  kestrum::StringData* data_;
};

class KESTRUM_API Zel_VectorChannel : public Vyr_Channel {
 public:
  Zel_VectorChannel();
  Zel_VectorChannel(const Zel_VectorChannel& other);
  Zel_VectorChannel& operator=(const Zel_VectorChannel& other);
  ~Zel_VectorChannel() override;

  virtual D3DXVECTOR3 GetVector();
  virtual void SetVector(float x, float y, float z);

  void BindIndex(Zel_FloatChannel* index);
  Zel_FloatChannel* IndexChannel() const;
  std::vector<D3DXVECTOR3> Elements() const;
  void SetElements(std::vector<D3DXVECTOR3> values);

 private:
  kestrum::VectorData* data_;
};

class KESTRUM_API Zel_MatrixChannel : public Vyr_Channel {
 public:
  Zel_MatrixChannel();
  Zel_MatrixChannel(const Zel_MatrixChannel& other);
  Zel_MatrixChannel& operator=(const Zel_MatrixChannel& other);
  ~Zel_MatrixChannel() override;

  virtual D3DXMATRIX GetMatrix();
  virtual void SetMatrix(const D3DXMATRIX& matrix);

  void BindIndex(Zel_FloatChannel* index);
  Zel_FloatChannel* IndexChannel() const;
  std::vector<D3DXMATRIX> Elements() const;
  void SetElements(std::vector<D3DXMATRIX> values);

 private:
  kestrum::MatrixData* data_;
};

// A float whose value is a piecewise-linear function of another float's value:
// clamped to the end points outside them, 0 without points, NaN in gives NaN.
class KESTRUM_API Zel_CurveChannel : public Zel_FloatChannel {
 public:
  using Point = std::pair<float, float>;
  Zel_CurveChannel() = default;

  float GetFloat() override;

  void SetInput(Zel_FloatChannel* input) { input_ = input; }
  Zel_FloatChannel* Input() const { return input_; }
  // Points sorted by x; returns false (and keeps the old points) otherwise.
  bool SetPoints(std::vector<Point> points);
  const std::vector<Point>& Points() const { return points_; }

 private:
  Zel_FloatChannel* input_ = nullptr;
  std::vector<Point> points_;
};
