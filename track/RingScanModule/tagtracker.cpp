#include "tagtracker.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3d9/types.h"
#include "kestrum/crt.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid(RINGSCAN_TYPE_GUID);
constexpr const char* kTypeName = "tagtracker";

// A chain longer than an array channel can hold cannot be written anyway; the
// cap also ends the emission loop when the accumulator stops shrinking (2^24).
constexpr std::size_t kMaxRings = kestrum::kMaxElements;

enum Link {
  kSampleCount, kSampleIndex, kSamples, kPlayerSpeed, kMinSpeed, kSecondsPerSample, kSidewinder,
  kRingIndex, kRingPos, kRingRot, kRingSongTime, kRingIntensity, kRingMaxima,
  kMaximaCount, kMaxMaxima, kLowestY, kLowestYId, kHighestY, kHighestYId,
  kSmallestX, kBiggestX, kSmallestZ, kBiggestZ, kIntensestRingId,
  kTiltIn, kTiltOut, kLegacyTraffic, kLegacyShape, kBaselineOut, kPanIn, kPanOut,
  kLinkCount
};

using kestrum::ValueLink;
constexpr kestrum::LinkDecl kLinks[] = {
    ValueLink("sample count"), ValueLink("sample index"), ValueLink("samples"), ValueLink("player speed"),
    ValueLink("min speed"), ValueLink("seconds per sample"), ValueLink("sidewinder?"), ValueLink("ring index"),
    kestrum::VectorLink("ring pos"), kestrum::VectorLink("ring rot"), ValueLink("ring songtime"),
    ValueLink("ring intensity"), ValueLink("ring maxima?"), ValueLink("maxima count"), ValueLink("max maxima"),
    ValueLink("Lowest Y"), ValueLink("Lowest Y ID"), ValueLink("Highest Y"), ValueLink("Highest Y ID"),
    ValueLink("Smallest X"), ValueLink("Biggest X"), ValueLink("Smallest Z"), ValueLink("Biggest Z"),
    ValueLink("Intensest Ring: ID"), ValueLink("1 - intensity"), ValueLink("2 - desired tilt"),
    ValueLink("Legacy Traffic Pattern?"), ValueLink("Legacy Higway Shape?"),
    ValueLink("Out: Intensity Baseline (Max or avg)"), ValueLink("1-Rings since pan change"),
    ValueLink("2-Pan Strength")};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Whole};

struct TrackRing {
  D3DXVECTOR3 position;
  D3DXVECTOR3 rotation;  // yaw, pitch, roll
  float songTime;
  float intensity;
  float rawIntensity;
  float crestScore;
  float tilt;
};


// "Larger" keeps a unless b is strictly greater; "smaller" unless strictly smaller.
inline float Larger(float a, float b) { return b > a ? b : a; }
inline float Smaller(float a, float b) { return b < a ? b : a; }
inline float Clamp(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}
// Raised to lo when below it, then lowered to 1 when above it.
inline float Bound(float v, float lo) {
  if (v < lo) v = lo;
  if (v > 1.0f) v = 1.0f;
  return v;
}

}  // namespace

KESTRUM_PLUGIN(tagtracker, kIdentity, kLinks, kLinkCount)

tagtracker::tagtracker() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

tagtracker::tagtracker(const tagtracker& other) : Vyr_Channel(other) {}

tagtracker& tagtracker::operator=(const tagtracker& other) {
  Vyr_Channel::operator=(other);
  return *this;
}

tagtracker::~tagtracker() = default;

void tagtracker::DoDependencyInit(Vyr_List* list) {
  Vyr_Channel::DoDependencyInit(list);
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
  AddDLLDepend("d3dx9_30.dll", list);
}

void tagtracker::CallChannel() {
  kestrum::GuardRun(*this, "tagtracker", [this] { Scan(); });
}

void tagtracker::Scan() {
  Vyr_Channel* links[kLinkCount];
  for (int i = 0; i < kLinkCount; ++i) {
    links[i] = GetChild(i);
    if (!links[i]) return;
  }
  auto value = [&](int i) { return static_cast<Zel_FloatChannel*>(links[i]); };
  auto vector = [&](int i) { return static_cast<Zel_VectorChannel*>(links[i]); };
  Zel_FloatChannel* sampleIndex = value(kSampleIndex);
  Zel_FloatChannel* samples = value(kSamples);

  // Sample statistics.
  const std::int32_t n = kestrum::TruncToInt32(value(kSampleCount)->GetFloat());
  float sum = 0.0f;
  float largest = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    sampleIndex->SetFloat(static_cast<float>(i));
    const float v = Clamp(samples->GetFloat(), 0.0f, 10.0f);
    sum += v;
    largest = Larger(largest, v);
  }
  // Without samples the average is taken as 0 (not 0/0); the baseline is 0 either way.
  const float average = n > 0 ? sum / static_cast<float>(n) : 0.0f;

  // Baseline.
  float baseline;
  if (value(kLegacyShape)->GetFloat() > 0.0f)
    baseline = largest;
  else if (largest > 0.6f)
    baseline = Smaller(largest, 2.0f * average);
  else
    baseline = Larger(largest, 2.0f * average);
  value(kBaselineOut)->SetFloat(baseline);

  // Ring emission.
  const float speed = value(kPlayerSpeed)->GetFloat();
  const float minSpeed = value(kMinSpeed)->GetFloat();
  const float secondsPerSample = value(kSecondsPerSample)->GetFloat();
  std::vector<TrackRing> rings;
  bool tooMany = false;
  try {
    rings.reserve(static_cast<std::size_t>(n > 0 ? std::min<std::int64_t>(n, kMaxRings) : 0));
  } catch (const std::bad_alloc&) {
    tooMany = true;
  }
  float acc = 0.0f, peak = 0.0f, rawPeak = 0.0f, best = 0.0f;
  std::int32_t bestIndex = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    sampleIndex->SetFloat(static_cast<float>(i));
    const float v = Clamp(samples->GetFloat(), 0.0f, 10.0f);
    if (tooMany) continue;
    const float norm = Bound(v / baseline, minSpeed);
    const float raw = Bound(v / largest, minSpeed);
    acc += speed * norm;
    if (acc < 1.0f) {
      peak = Larger(peak, norm);
      rawPeak = Larger(rawPeak, raw);
      continue;
    }
    while (acc >= 1.0f) {
      if (rings.size() >= kMaxRings) {
        tooMany = true;
        break;
      }
      TrackRing ring{};
      ring.intensity = Larger(norm, peak);
      ring.rawIntensity = Larger(raw, rawPeak);
      ring.songTime = static_cast<float>(i) * secondsPerSample;
      if (ring.intensity > best) {
        best = ring.intensity;
        bestIndex = static_cast<std::int32_t>(rings.size());
      }
      rings.push_back(ring);
      acc -= 1.0f;
    }
    peak = 0.0f;
    rawPeak = 0.0f;
  }
  if (tooMany) {
    rings.clear();
    best = 0.0f;
    bestIndex = 0;
    hostEngine->ErrorMessage("tagtracker: more than " + std::to_string(kMaxRings) +
                             " rings; no rings written (is the player speed too high?)");
  }

  // Path.
  const std::size_t count = rings.size();
  float yaw = 0.0f, pan = 0.0f, tiltA = 0.0f, tiltB = 0.0f, current = 0.0f;
  std::int32_t sincePan = 0;
  D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
  float lowY = 0.0f, highY = 0.0f, smallX = 0.0f, bigX = 0.0f, smallZ = 0.0f, bigZ = 0.0f;
  std::int32_t lowYIndex = 0, highYIndex = 0;
  const bool traffic = value(kLegacyTraffic)->GetFloat() > 0.0f;
  Zel_FloatChannel* tiltIn = value(kTiltIn);
  Zel_FloatChannel* tiltOut = value(kTiltOut);
  for (std::size_t r = 0; r < count; ++r) {
    TrackRing& ring = rings[r];
    const float previous = current;
    current = ring.intensity;
    const float currentRaw = ring.rawIntensity;
    ++sincePan;

    if ((current > 0.6f && previous <= 0.6f) || sincePan > 400) {
      const std::int32_t k = kestrum::TruncToInt32(ring.songTime + 0.5f);
      const std::int32_t d = k % 10;
      const int x = kestrum::rand();
      if (d == 8 || d == 9)
        pan = -1.5f;
      else if (d < 3)
        pan = 1.5f;
      else
        pan = x > 16383 ? -0.7f : 0.7f;
      sincePan = 0;
    }

    tiltIn->SetFloat(current);
    tiltA = Clamp(tiltA + (tiltOut->GetFloat() - tiltA) * 0.04f, -0.7f, 0.7f);
    tiltIn->SetFloat(currentRaw);
    tiltB = Clamp(tiltB + (tiltOut->GetFloat() - tiltB) * 0.04f, -0.7f, 0.7f);
    ring.tilt = traffic ? tiltB : tiltA;

    if (count - r > 500) {
      value(kPanIn)->SetFloat(static_cast<float>(sincePan));
      yaw += value(kPanOut)->GetFloat() * pan;
    }

    const float roll = value(kSidewinder)->GetFloat() > 0.0f ? 1.57f : 0.0f;
    ring.rotation = D3DXVECTOR3(yaw, tiltA, roll);

    // The point (0, 0, 3) turned by yaw -yaw and pitch -tiltA; the roll leaves it be.
    const float cosPitch = std::cos(tiltA);
    position.x += -3.0f * std::sin(yaw) * cosPitch;
    position.y += 3.0f * std::sin(tiltA);
    position.z += 3.0f * std::cos(yaw) * cosPitch;
    ring.position = position;

    const auto ri = static_cast<std::int32_t>(r);
    if (position.y < lowY) {
      lowY = position.y;
      lowYIndex = ri;
    }
    if (position.y > highY) {
      highY = position.y;
      highYIndex = ri;
    }
    if (position.x > bigX) bigX = position.x;
    if (position.z > bigZ) bigZ = position.z;
    if (position.x < smallX) smallX = position.x;
    if (position.z < smallZ) smallZ = position.z;
    ring.crestScore = 0.0f;
  }

  // Crest scores.
  std::int32_t crestCount = 0;
  float maxCrest = 0.0f;
  for (std::size_t r = 1; r + 1 < count; ++r) {
    const float t = rings[r].tilt;
    int left = 0;
    for (std::size_t j = r; j > 0 && left < 42 && rings[j - 1].tilt > t; --j) ++left;
    int right = 0;
    for (std::size_t j = r + 1; j < count && right < 42 && rings[j].tilt < t; ++j) ++right;
    const float score = static_cast<float>(left * right);
    rings[r].crestScore = score;
    if (score > 0.0f) ++crestCount;
    if (score > maxCrest) maxCrest = score;
  }

  // Outputs.
  Zel_FloatChannel* ringIndex = value(kRingIndex);
  Zel_VectorChannel* ringPos = vector(kRingPos);
  Zel_VectorChannel* ringRot = vector(kRingRot);
  Zel_FloatChannel* ringSongTime = value(kRingSongTime);
  Zel_FloatChannel* ringIntensity = value(kRingIntensity);
  Zel_FloatChannel* ringMaxima = value(kRingMaxima);
  for (std::size_t r = 0; r < count; ++r) {
    const TrackRing& ring = rings[r];
    ringIndex->SetFloat(static_cast<float>(r));
    ringPos->SetVector(ring.position.x, ring.position.y, ring.position.z);
    ringRot->SetVector(ring.rotation.x, ring.rotation.y, ring.rotation.z);
    ringSongTime->SetFloat(ring.songTime);
    ringIntensity->SetFloat(ring.intensity);
    ringMaxima->SetFloat(ring.crestScore);
  }
  value(kMaximaCount)->SetFloat(static_cast<float>(crestCount));
  value(kMaxMaxima)->SetFloat(maxCrest);
  value(kLowestY)->SetFloat(lowY);
  value(kLowestYId)->SetFloat(static_cast<float>(lowYIndex));
  value(kHighestY)->SetFloat(highY);
  value(kHighestYId)->SetFloat(static_cast<float>(highYIndex));
  value(kSmallestX)->SetFloat(smallX);
  value(kBiggestX)->SetFloat(bigX);
  value(kSmallestZ)->SetFloat(smallZ);
  value(kBiggestZ)->SetFloat(bigZ);
  value(kIntensestRingId)->SetFloat(static_cast<float>(bestIndex));
}
