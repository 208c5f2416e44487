/*
 * Turns an array of intensity samples into a chain of track rings, and writes each ring's
 * position, rotation, song time, intensity and crest score to linked value channels. Scan fetches
 * all 31 children and then runs the phases in order: sample statistics and a baseline, ring
 * emission by accumulated speed, laying the path (pan, tilt, position, extents), crest scoring,
 * and writing outputs. Samples are read by setting the sample-index channel and then reading the
 * samples channel, and ring outputs go out the same way through the ring-index channel.
 */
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

// The enum order is the link index order and must match the order of kLinks.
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

// Holds one ring's state across the phases: EmitRings fills in the song time and both intensities,
// LayPath fills in the rotation, position and tilt, and ScoreCrests fills in the crest score.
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
// A NaN passes through unchanged, because both comparisons are false.
inline float Clamp(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}
// Raised to lo when below it, then lowered to 1 when above it.
inline float Bound(float v, float lo) {
  if (v < lo) v = lo;
  // The cap is applied last, so a minimum above 1 still gives 1. For example, 0.1 with a minimum
  // of 1.5 becomes 1.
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
  // These libraries are added after the base's dependencies, in this order.
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
  AddDLLDepend("d3dx9_30.dll", list);
}

void tagtracker::CallChannel() {
  kestrum::GuardRun(*this, [this] { Scan(); });
}

namespace {

// Every link is required; the phases reach them through this.
struct Children {
  Vyr_Channel* links[kLinkCount];
  Zel_FloatChannel* Value(int i) const { return kestrum::AsFloat(links[i]); }
  Zel_VectorChannel* Vector(int i) const { return kestrum::AsVector(links[i]); }
  // The sample at i, held to 0..10.
  float Sample(std::int32_t i) const {
    // Each read moves the shared sample-index channel to i, so it is left at the last index read.
    Value(kSampleIndex)->SetFloat(static_cast<float>(i));
    return Clamp(Value(kSamples)->GetFloat(), 0.0f, 10.0f);
  }
};

struct Statistics {
  std::int32_t count;
  float average;
  float largest;
};

struct Emitted {
  std::vector<TrackRing> rings;
  std::int32_t intensest = 0;
};

struct PathTotals {
  float lowY = 0.0f, highY = 0.0f, smallX = 0.0f, bigX = 0.0f, smallZ = 0.0f, bigZ = 0.0f;
  std::int32_t lowYIndex = 0, highYIndex = 0;
};

struct CrestTotals {
  std::int32_t count = 0;
  float highest = 0.0f;
};

// Reads every sample once. A count of 0 or less reads none, and the count is passed on unchanged.
Statistics SampleStatistics(const Children& c, std::int32_t n) {
  float sum = 0.0f;
  float largest = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = c.Sample(i);
    sum += v;
    largest = Larger(largest, v);
  }
  // Without samples the average is taken as 0 (not 0/0); the baseline is 0 either way.
  return {n, n > 0 ? sum / static_cast<float>(n) : 0.0f, largest};
}

float Baseline(const Children& c, const Statistics& s) {
  float baseline;
  // With the legacy flag set, the baseline is the largest sample. Otherwise it is twice the
  // average, capped at the largest when the largest is above 0.6 and floored at it when not. For
  // example, samples 0.5 and 0.3 give largest 0.5, average 0.4, and baseline max(0.5, 0.8) = 0.8.
  if (c.Value(kLegacyShape)->GetFloat() > 0.0f)
    baseline = s.largest;
  else if (s.largest > 0.6f)
    baseline = Smaller(s.largest, 2.0f * s.average);
  else
    baseline = Larger(s.largest, 2.0f * s.average);
  c.Value(kBaselineOut)->SetFloat(baseline);
  return baseline;
}

// A ring each time the player's travel passes a whole ring; false when more
// rings come than an array channel can hold.
bool EmitRings(const Children& c, const Statistics& s, float baseline, Emitted& out) {
  const float speed = c.Value(kPlayerSpeed)->GetFloat();
  const float minSpeed = c.Value(kMinSpeed)->GetFloat();
  const float secondsPerSample = c.Value(kSecondsPerSample)->GetFloat();
  std::vector<TrackRing>& rings = out.rings;
  bool tooMany = false;
  try {
    // Reserves at most one ring per sample, up to kMaxRings. A failed allocation is treated as too
    // many rings.
    rings.reserve(static_cast<std::size_t>(s.count > 0 ? std::min<std::int64_t>(s.count, kMaxRings) : 0));
  } catch (const std::bad_alloc&) {
    tooMany = true;
  }
  float acc = 0.0f, peak = 0.0f, rawPeak = 0.0f, best = 0.0f;
  for (std::int32_t i = 0; i < s.count; ++i) {
    const float v = c.Sample(i);
    // Once there are too many rings, the remaining samples are still read but not used.
    if (tooMany) continue;
    // With a baseline of 0, each norm is 0/0 = NaN, acc becomes NaN, and neither acc test holds,
    // so all-zero samples emit no ring.
    const float norm = Bound(v / baseline, minSpeed);
    const float raw = Bound(v / s.largest, minSpeed);
    // acc carries travel across samples, and each whole unit emits a ring. At speed 2.5 with norms
    // of 1, acc 2.5 emits 2 rings (0.5 left), then 3.0 emits 3, then 2, then 3.
    acc += speed * norm;
    if (acc < 1.0f) {
      // A sample that emits nothing passes its peak intensity on to the next ring.
      peak = Larger(peak, norm);
      rawPeak = Larger(rawPeak, raw);
      continue;
    }
    while (acc >= 1.0f) {
      // An infinite acc never drops below 1, so this cap is what ends the loop.
      if (rings.size() >= kMaxRings) {
        tooMany = true;
        break;
      }
      TrackRing ring{};
      // Every ring from this sample takes the larger of its norm and the peak since the last
      // emission. At speed 1, norms 0.75, 1, 0.75 give a ring of 1 at sample 1, then a ring of
      // 0.75 at sample 2, because the peak was reset.
      ring.intensity = Larger(norm, peak);
      ring.rawIntensity = Larger(raw, rawPeak);
      // Several rings from one sample share its song time.
      ring.songTime = static_cast<float>(i) * secondsPerSample;
      // The comparison is strict, so among equal intensities the first ring stays the intensest.
      if (ring.intensity > best) {
        best = ring.intensity;
        out.intensest = static_cast<std::int32_t>(rings.size());
      }
      rings.push_back(ring);
      acc -= 1.0f;
    }
    peak = 0.0f;
    rawPeak = 0.0f;
  }
  if (tooMany) {
    // Too many rings discards all of them, so a partial chain is never written.
    rings.clear();
    out.intensest = 0;
  }
  return !tooMany;
}

// Pan, tilt and position of each ring along the path, and the path's extent.
PathTotals LayPath(const Children& c, std::vector<TrackRing>& rings) {
  PathTotals t;
  const std::size_t count = rings.size();
  float yaw = 0.0f, pan = 0.0f, tiltA = 0.0f, tiltB = 0.0f, current = 0.0f;
  std::int32_t sincePan = 0;
  D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
  const bool traffic = c.Value(kLegacyTraffic)->GetFloat() > 0.0f;
  Zel_FloatChannel* tiltIn = c.Value(kTiltIn);
  Zel_FloatChannel* tiltOut = c.Value(kTiltOut);
  for (std::size_t r = 0; r < count; ++r) {
    TrackRing& ring = rings[r];
    const float previous = current;
    current = ring.intensity;
    const float currentRaw = ring.rawIntensity;
    ++sincePan;

    // A pan change comes when the intensity rises across 0.6, or after 400 rings without a change.
    // Because previous starts at 0, the first ring counts when its intensity is above 0.6.
    if ((current > 0.6f && previous <= 0.6f) || sincePan > 400) {
      // The last digit of the rounded song time picks the pan: 8 or 9 give -1.5, 0 to 2 give +1.5,
      // and 3 to 7 give a random ±0.7. For example, 17.6 rounds to 18, digit 8, pan -1.5. A
      // negative time gives a negative digit, which takes the +1.5 branch.
      const std::int32_t k = kestrum::TruncToInt32(ring.songTime + 0.5f);
      const std::int32_t d = k % 10;
      // One number is drawn at every change, whatever the digit, so the number of draws equals the
      // number of changes.
      const int x = kestrum::rand();
      if (d == 8 || d == 9)
        pan = -1.5f;
      else if (d < 3)
        pan = 1.5f;
      else
        pan = x > 16383 ? -0.7f : 0.7f;
      sincePan = 0;
    }

    // The tilt curve is read twice through its shared input: once with the baseline intensity for
    // tiltA, once with the raw intensity for tiltB. Each tilt moves 4% toward the curve value and
    // stays within ±0.7. For example, a target of 0.5 moves a tilt of 0 to 0.02.
    tiltIn->SetFloat(current);
    tiltA = Clamp(tiltA + (tiltOut->GetFloat() - tiltA) * 0.04f, -0.7f, 0.7f);
    tiltIn->SetFloat(currentRaw);
    tiltB = Clamp(tiltB + (tiltOut->GetFloat() - tiltB) * 0.04f, -0.7f, 0.7f);
    // The legacy traffic flag only chooses which tilt is stored for crest scoring. Pitch and
    // position always use tiltA.
    ring.tilt = traffic ? tiltB : tiltA;

    // Yaw turns only while more than 500 rings remain, so the last 500 keep the final yaw.
    // sincePan is written to the pan input before its curve is read.
    if (count - r > 500) {
      c.Value(kPanIn)->SetFloat(static_cast<float>(sincePan));
      yaw += c.Value(kPanOut)->GetFloat() * pan;
    }

    const float roll = c.Value(kSidewinder)->GetFloat() > 0.0f ? 1.57f : 0.0f;
    ring.rotation = D3DXVECTOR3(yaw, tiltA, roll);

    // The point (0, 0, 3) turned by yaw -yaw and pitch -tiltA; the roll leaves it be.
    const float cosPitch = std::cos(tiltA);
    position.x += -3.0f * std::sin(yaw) * cosPitch;
    position.y += 3.0f * std::sin(tiltA);
    position.z += 3.0f * std::cos(yaw) * cosPitch;
    ring.position = position;

    const auto ri = static_cast<std::int32_t>(r);
    // The extents start at the origin, so Lowest Y stays 0 with index 0 when every ring is higher.
    // Strict comparisons keep the first ring found at each extreme.
    if (position.y < t.lowY) {
      t.lowY = position.y;
      t.lowYIndex = ri;
    }
    if (position.y > t.highY) {
      t.highY = position.y;
      t.highYIndex = ri;
    }
    if (position.x > t.bigX) t.bigX = position.x;
    if (position.z > t.bigZ) t.bigZ = position.z;
    if (position.x < t.smallX) t.smallX = position.x;
    if (position.z < t.smallZ) t.smallZ = position.z;
    // Cleared here so the first and last rings, which ScoreCrests skips, score 0.
    ring.crestScore = 0.0f;
  }
  return t;
}

// A crest's score: how many rings before it tilt higher, times how many after it tilt lower.
CrestTotals ScoreCrests(std::vector<TrackRing>& rings) {
  CrestTotals t;
  const std::size_t count = rings.size();
  for (std::size_t r = 1; r + 1 < count; ++r) {
    const float tilt = rings[r].tilt;
    int left = 0;
    // Walks back counting strictly higher tilts and forward counting strictly lower ones, each
    // capped at 42, so a score is at most 1764, and an equal neighbour ends a run. On a strictly
    // falling chain of 100 rings, ring 1 scores 1 * 42.
    for (std::size_t j = r; j > 0 && left < 42 && rings[j - 1].tilt > tilt; --j) ++left;
    int right = 0;
    for (std::size_t j = r + 1; j < count && right < 42 && rings[j].tilt < tilt; ++j) ++right;
    const float score = static_cast<float>(left * right);
    rings[r].crestScore = score;
    if (score > 0.0f) ++t.count;
    if (score > t.highest) t.highest = score;
  }
  return t;
}

void WriteOutputs(const Children& c, const Emitted& e, const PathTotals& path, const CrestTotals& crests) {
  Zel_FloatChannel* ringIndex = c.Value(kRingIndex);
  Zel_VectorChannel* ringPos = c.Vector(kRingPos);
  Zel_VectorChannel* ringRot = c.Vector(kRingRot);
  Zel_FloatChannel* ringSongTime = c.Value(kRingSongTime);
  Zel_FloatChannel* ringIntensity = c.Value(kRingIntensity);
  Zel_FloatChannel* ringMaxima = c.Value(kRingMaxima);
  // The ring-index channel is set before each ring's writes, so the index-linked channels receive
  // that ring's values.
  for (std::size_t r = 0; r < e.rings.size(); ++r) {
    const TrackRing& ring = e.rings[r];
    ringIndex->SetFloat(static_cast<float>(r));
    ringPos->SetVector(ring.position.x, ring.position.y, ring.position.z);
    ringRot->SetVector(ring.rotation.x, ring.rotation.y, ring.rotation.z);
    ringSongTime->SetFloat(ring.songTime);
    ringIntensity->SetFloat(ring.intensity);
    ringMaxima->SetFloat(ring.crestScore);
  }
  // The totals are written even without rings, as the zeros the empty phases produce.
  c.Value(kMaximaCount)->SetFloat(static_cast<float>(crests.count));
  c.Value(kMaxMaxima)->SetFloat(crests.highest);
  c.Value(kLowestY)->SetFloat(path.lowY);
  c.Value(kLowestYId)->SetFloat(static_cast<float>(path.lowYIndex));
  c.Value(kHighestY)->SetFloat(path.highY);
  c.Value(kHighestYId)->SetFloat(static_cast<float>(path.highYIndex));
  c.Value(kSmallestX)->SetFloat(path.smallX);
  c.Value(kBiggestX)->SetFloat(path.bigX);
  c.Value(kSmallestZ)->SetFloat(path.smallZ);
  c.Value(kBiggestZ)->SetFloat(path.bigZ);
  c.Value(kIntensestRingId)->SetFloat(static_cast<float>(e.intensest));
}

}  // namespace

void tagtracker::Scan() {
  Children c;
  for (int i = 0; i < kLinkCount; ++i) {
    c.links[i] = GetChild(i);
    // A missing link ends the scan before anything is read or written.
    if (!c.links[i]) return;
  }
  const std::int32_t n = kestrum::TruncToInt32(c.Value(kSampleCount)->GetFloat());
  // A count above kMaxElements is reported and answered with zero totals and no rings, before any
  // sample is read. A count of zero or less goes on and reads nothing.
  if (n > 0 && static_cast<std::size_t>(n) > kestrum::kMaxElements) {
    // No array holds that many samples: reading them would only stall the frame.
    hostEngine->ErrorMessage("tagtracker: a sample count of " + std::to_string(n) + " is more than " +
                             std::to_string(kestrum::kMaxElements) + " samples; no rings written");
    WriteOutputs(c, Emitted{}, PathTotals{}, CrestTotals{});
    return;
  }
  const Statistics stats = SampleStatistics(c, n);
  const float baseline = Baseline(c, stats);
  Emitted emitted;
  // A failed emission leaves no rings, but the later phases still run and write zero totals.
  if (!EmitRings(c, stats, baseline, emitted))
    hostEngine->ErrorMessage("tagtracker: more than " + std::to_string(kMaxRings) +
                             " rings; no rings written (is the player speed too high?)");
  const PathTotals path = LayPath(c, emitted.rings);
  const CrestTotals crests = ScoreCrests(emitted.rings);
  WriteOutputs(c, emitted, path, crests);
}
