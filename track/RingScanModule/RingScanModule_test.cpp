#include <cmath>
#include <cstring>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Every link of a tagtracker wired to engine value channels, as a project would.
struct Rig {
  Fixture fx;
  Vyr_Channel* tt;
  Zel_FloatChannel *count, *sampleIndex, *samples, *speed, *minSpeed, *sps, *sidewinder;
  Zel_FloatChannel *ringIndex, *songTime, *intensity, *maxima;
  Zel_VectorChannel *pos, *rot;
  Zel_FloatChannel* totals[11];  // links 13 to 23
  Zel_FloatChannel *tiltIn, *legacyTraffic, *legacyShape, *baseline, *panIn;
  Zel_CurveChannel *tiltOut, *panOut;

  Rig() {
    tt = fx.Make("tagtracker", "tt");
    count = fx.Float(0);
    sampleIndex = fx.Float(0);
    samples = fx.FloatArray(sampleIndex);
    speed = fx.Float(1);
    minSpeed = fx.Float(0);
    sps = fx.Float(0.04f);
    sidewinder = fx.Float(0);
    ringIndex = fx.Float(0);
    pos = fx.VectorArray(ringIndex);
    rot = fx.VectorArray(ringIndex);
    songTime = fx.FloatArray(ringIndex);
    intensity = fx.FloatArray(ringIndex);
    maxima = fx.FloatArray(ringIndex);
    for (auto*& t : totals) t = fx.Float(-99);
    tiltIn = fx.Float(0);
    tiltOut = fx.Curve(tiltIn, {{0, 0}});
    legacyTraffic = fx.Float(0);
    legacyShape = fx.Float(0);
    baseline = fx.Float(-99);
    panIn = fx.Float(0);
    panOut = fx.Curve(panIn, {{0, 0}});
    Vyr_Channel* all[31] = {count,     sampleIndex, samples,     speed,      minSpeed,   sps,       sidewinder,
                            ringIndex, pos,         rot,         songTime,   intensity,  maxima,    totals[0],
                            totals[1], totals[2],   totals[3],   totals[4],  totals[5],  totals[6], totals[7],
                            totals[8], totals[9],   totals[10],  tiltIn,     tiltOut,    legacyTraffic,
                            legacyShape, baseline,  panIn,       panOut};
    for (int i = 0; i < 31; ++i) fx.Link(tt, i, all[i]);
  }

  void SetSamples(const std::vector<float>& s) {
    samples->SetElements(s);
    count->SetFloat(static_cast<float>(s.size()));
  }
  void Run() { fx.Run(tt); }
  std::size_t Rings() const { return songTime->Elements().size(); }
  float Total(int link) const { return totals[link - 13]->GetFloat(); }
};

}  // namespace

TEST(RingScanModule, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("tagtracker");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), RINGSCAN_TYPE_GUID);
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  EXPECT_EQ(std::filesystem::path(t->file).filename().string(), std::string(RINGSCAN_TYPE_GUID) + ".so");

  Vyr_Channel* tt = fx.Make("tagtracker");
  EXPECT_STREQ(tt->GetChannelName(), "tagtracker");
  const auto& links = ChannelGraph::DeclaredLinks(tt);
  ASSERT_EQ(links.size(), 31u);
  const char* names[31] = {"sample count", "sample index", "samples", "player speed", "min speed",
                           "seconds per sample", "sidewinder?", "ring index", "ring pos", "ring rot",
                           "ring songtime", "ring intensity", "ring maxima?", "maxima count", "max maxima",
                           "Lowest Y", "Lowest Y ID", "Highest Y", "Highest Y ID", "Smallest X", "Biggest X",
                           "Smallest Z", "Biggest Z", "Intensest Ring: ID", "1 - intensity", "2 - desired tilt",
                           "Legacy Traffic Pattern?", "Legacy Higway Shape?",
                           "Out: Intensity Baseline (Max or avg)", "1-Rings since pan change", "2-Pan Strength"};
  for (int i = 0; i < 31; ++i) {
    const bool vec = i == 8 || i == 9;
    EXPECT_STREQ(links[i].displayName, names[i]) << i;
    EXPECT_EQ(links[i].linkIndex, i);
    EXPECT_STREQ(links[i].acceptedType.typeName, vec ? "Value Vector" : "Value") << i;
    EXPECT_EQ(links[i].acceptedType.typeGuid, vec ? kVectorChannelGuid : kFloatChannelGuid) << i;
    EXPECT_EQ(links[i].acceptedType.baseTypeGuid, kAnyChannelGuid);
    EXPECT_EQ(links[i].word1, 1u);
  }
  std::vector<std::string> deps;
  for (const auto& e : fx.engine.Graph().RecordOf(tt)->dependencies.entries) deps.push_back(e.library);
  EXPECT_EQ(deps, (std::vector<std::string>{"libkestrum.so", "MSVCR71.dll", "MSVCP71.dll", "d3dx9_30.dll"}));
}

TEST(RingScanModule, EmptyLinkMeansNoWork) {
  Rig rig;
  rig.SetSamples({1, 1, 1});
  rig.fx.engine.Graph().Unlink(rig.tt, 30);
  rig.Run();
  EXPECT_EQ(rig.baseline->GetFloat(), -99);
  EXPECT_EQ(rig.Total(13), -99);
  EXPECT_EQ(rig.Rings(), 0u);
}

TEST(RingScanModule, EmissionTable) {
  struct Case {
    const char* what;
    float speed;
    std::vector<float> samples;
    std::vector<float> songTimes;  // in samples (seconds per sample is 1)
    std::vector<float> intensities;
  };
  const Case cases[] = {
      {"speed 2.5 emits 2, 3, 2, 3", 2.5f, {1, 1, 1, 1}, {0, 0, 1, 1, 1, 2, 2, 3, 3, 3}, {}},
      {"speed 0.5 emits at odd samples", 0.5f, {1, 1, 1, 1, 1, 1}, {1, 3, 5}, {}},
      // Against a baseline of 0.9: acc 0.22, 1.22 (a ring), 0.78, 0.89.
      {"quiet samples between", 1.0f, {0.2f, 0.9f, 0.5f, 0.1f}, {1}, {1.0f}},
      {"samples clamp to 0..10", 1.0f, {-5, 20, 10}, {1, 2}, {1, 1}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.sps->SetFloat(1);
    rig.speed->SetFloat(c.speed);
    rig.legacyShape->SetFloat(1);  // baseline = largest
    rig.SetSamples(c.samples);
    rig.Run();
    EXPECT_EQ(rig.songTime->Elements(), c.songTimes) << c.what;
    if (!c.intensities.empty()) {
      EXPECT_EQ(rig.intensity->Elements(), c.intensities) << c.what;
    }
  }
}

TEST(RingScanModule, PeakIntensityRaisesTheEmittingRing) {
  Rig rig;
  rig.sps->SetFloat(1);
  rig.legacyShape->SetFloat(1);
  rig.speed->SetFloat(1.2f);
  // norms 0.5, 0.25, 1: acc 0.6 (peak .5), 0.9 (peak .5), 2.1 -> two rings of intensity 1
  rig.SetSamples({2, 1, 4});
  rig.Run();
  EXPECT_EQ(rig.intensity->Elements(), (std::vector<float>{1, 1}));
  // A lower emitting sample takes the earlier peak.
  Rig low;
  low.sps->SetFloat(1);
  low.legacyShape->SetFloat(1);
  low.speed->SetFloat(1.0f);
  // norms .75, 1, .75: the ring at sample 1 takes 1; sample 2 does not inherit it.
  low.SetSamples({3, 4, 3});
  low.Run();
  EXPECT_EQ(low.intensity->Elements(), (std::vector<float>{1, 0.75f}));
}

TEST(RingScanModule, NoSamplesOrNoRingsStillWritesTotals) {
  for (float n : {0.0f, 0.9f, -3.0f}) {
    Rig rig;
    rig.samples->SetElements({1, 1, 1});
    rig.count->SetFloat(n);
    rig.Run();
    EXPECT_EQ(rig.Rings(), 0u) << n;
    EXPECT_EQ(rig.baseline->GetFloat(), 0.0f) << n;
    for (int link = 13; link <= 23; ++link) EXPECT_EQ(rig.Total(link), 0.0f) << n << " link " << link;
  }
  Rig zeros;
  zeros.SetSamples({0, 0, 0});
  zeros.Run();
  EXPECT_EQ(zeros.Rings(), 0u);
  EXPECT_EQ(zeros.baseline->GetFloat(), 0.0f);
  Rig still;
  still.speed->SetFloat(0);
  still.SetSamples({1, 1, 1});
  still.Run();
  EXPECT_EQ(still.Rings(), 0u);
  EXPECT_EQ(still.Total(23), 0.0f);
}

TEST(RingScanModule, BaselineTable) {
  struct Case {
    std::vector<float> samples;
    bool legacy;
    float baseline;
  };
  const Case cases[] = {
      {{0.5f, 0.3f}, false, 0.8f},                 // largest .5, average .4: larger of .5 and .8
      {{0.9f, 0.1f, 0.0f, 0.0f, 0.0f}, false, 0.4f},  // largest .9, average .2: smaller of .9 and .4
      {{0.5f, 0.3f}, true, 0.5f},
      {{0.9f, 0.1f, 0.0f, 0.0f, 0.0f}, true, 0.9f},
      // exactly 0.6 (as a float) takes the "0.6 or less" branch: larger of .6 and 2 * .3
      {{0.6f, 0.0f, 0.0f, 0.0f}, false, 0.6f},
      {{0.6f, 0.6f, 0.6f}, false, 1.2f},
      {{0.6000001f, 0.6000001f}, false, 0.6000001f},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.legacyShape->SetFloat(c.legacy ? 1.0f : 0.0f);
    rig.SetSamples(c.samples);
    rig.Run();
    EXPECT_FLOAT_EQ(rig.baseline->GetFloat(), c.baseline) << c.samples[0] << " legacy " << c.legacy;
  }
}

TEST(RingScanModule, MinSpeedRaisesThenOneLowers) {
  Rig rig;
  rig.legacyShape->SetFloat(1);
  rig.minSpeed->SetFloat(1.5f);  // raised to 1.5, then lowered to 1
  rig.SetSamples({0.1f, 1.0f});
  rig.Run();
  EXPECT_EQ(rig.intensity->Elements(), (std::vector<float>{1, 1}));
}

namespace {
// A chain of one ring per sample: loud rings have intensity 1 (so ring 0 is a rise across
// 0.6), quiet ones 0.5 (baseline 1 from twice the average of 0.5).
void Chain(Rig& rig, std::size_t rings, bool loud, float secondsPerSample) {
  rig.speed->SetFloat(loud ? 1.0f : 2.0f);
  rig.minSpeed->SetFloat(loud ? 1.0f : 0.0f);
  rig.sps->SetFloat(secondsPerSample);
  rig.SetSamples(std::vector<float>(rings, loud ? 1.0f : 0.5f));
}
}  // namespace

TEST(RingScanModule, PanChangeDigitsAndDraws) {
  // 1000 quiet samples with one loud one at 300: rings 300 and 301 come from it, the rise
  // at ring 300 is a pan change, and so is ring 701 (401 rings later): two draws.
  struct Case {
    float songTime;  // of ring 300
    float pan;       // 0: either +0.7 or -0.7 at random
  };
  const Case cases[] = {{17.6f, -1.5f}, {12.4f, 1.5f}, {13.4f, 0.0f}};
  for (const Case& c : cases) {
    Rig rig;
    std::vector<float> s(1000, 0.5f);
    s[300] = 1.0f;
    rig.legacyShape->SetFloat(1);  // baseline 1: quiet samples have norm 0.5
    rig.speed->SetFloat(2.0f);
    rig.sps->SetFloat(c.songTime / 300.0f);
    rig.panOut->SetPoints({{0, 1}});
    rig.SetSamples(s);
    kestrum::srand(7);
    rig.Run();
    const int after = kestrum::rand();
    const auto rots = rig.rot->Elements();
    ASSERT_EQ(rots.size(), 1001u);
    const float step = rots[303].x - rots[302].x;
    if (c.pan != 0.0f)
      EXPECT_NEAR(step, c.pan, 1e-3) << c.songTime;
    else
      EXPECT_NEAR(std::fabs(step), 0.7f, 1e-3) << c.songTime;
    EXPECT_EQ(rots[299].x, 0.0f);  // no pan before the first change
    kestrum::srand(7);
    kestrum::rand();
    kestrum::rand();
    EXPECT_EQ(after, kestrum::rand()) << "two draws for " << c.songTime;
  }
}

TEST(RingScanModule, RandomPansTakeBothSigns) {
  // Quiet chains with a change every 401 rings at song times whose digit is 3 to 7.
  bool plus = false, minus = false;
  kestrum::srand(1);
  for (int run = 0; run < 40 && !(plus && minus); ++run) {
    Rig rig;
    Chain(rig, 1000, false, 15.0f / 400.0f);  // ring 400 at song time 15: digit 5
    rig.panOut->SetPoints({{0, 1}});
    rig.Run();
    const float step = rig.rot->Elements()[402].x - rig.rot->Elements()[401].x;
    plus = plus || step > 0;
    minus = minus || step < 0;
  }
  EXPECT_TRUE(plus && minus);
}

TEST(RingScanModule, PanChangeEvery401RingsAndSincePanInput) {
  Rig rig;
  Trace trace;
  RecordingFloat* panIn = AddRecordingFloat(rig.fx, trace, "pan");
  rig.fx.Link(rig.tt, 29, panIn);
  rig.panOut->SetInput(panIn);
  Chain(rig, 1300, false, 0.04f);
  rig.Run();
  const auto sets = trace.Filter("pan.SetFloat");
  ASSERT_EQ(sets.size(), 800u);  // rings 0..799: more than 500 remain
  EXPECT_EQ(sets[0], "pan.SetFloat(1)");
  EXPECT_EQ(sets[399], "pan.SetFloat(400)");
  EXPECT_EQ(sets[400], "pan.SetFloat(0)");  // ring 400: the 401st without a change
  EXPECT_EQ(sets[401], "pan.SetFloat(1)");
}

TEST(RingScanModule, FirstLoudRingIsAPanChange) {
  Rig rig;
  Trace trace;
  RecordingFloat* panIn = AddRecordingFloat(rig.fx, trace, "pan");
  rig.fx.Link(rig.tt, 29, panIn);
  Chain(rig, 600, true, 0.04f);
  rig.Run();
  EXPECT_EQ(trace.Filter("pan.SetFloat").front(), "pan.SetFloat(0)");
}

TEST(RingScanModule, ShortChainNeverTurnsAndTailKeepsYaw) {
  {
    Rig rig;
    Trace trace;
    RecordingFloat* panIn = AddRecordingFloat(rig.fx, trace, "pan");
    rig.fx.Link(rig.tt, 29, panIn);
    rig.panOut->SetPoints({{0, 1}});
    Chain(rig, 500, true, 0.04f);
    rig.Run();
    EXPECT_TRUE(trace.Entries().empty());
    for (const auto& r : rig.rot->Elements()) EXPECT_EQ(r.x, 0.0f);
  }
  Rig rig;
  rig.panOut->SetPoints({{0, 1}});
  Chain(rig, 700, true, 0.04f);  // ring 0 turns by +1.5 (song time 0: digit 0)
  rig.Run();
  const auto rots = rig.rot->Elements();
  ASSERT_EQ(rots.size(), 700u);
  EXPECT_FLOAT_EQ(rots[199].x, 200 * 1.5f);
  for (std::size_t r = 200; r < 700; ++r) EXPECT_EQ(rots[r].x, rots[199].x) << r;
}

TEST(RingScanModule, SidewinderRollsWithoutMovingRings) {
  Rig flat, rolled;
  for (Rig* rig : {&flat, &rolled}) {
    rig->tiltOut->SetPoints({{0, 0.3f}, {1, -0.3f}});
    Chain(*rig, 50, true, 0.04f);
  }
  rolled.sidewinder->SetFloat(1);
  flat.Run();
  rolled.Run();
  const auto a = flat.pos->Elements(), b = rolled.pos->Elements();
  ASSERT_EQ(a.size(), 50u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
    EXPECT_EQ(a[i].z, b[i].z);
    EXPECT_FLOAT_EQ(rolled.rot->Elements()[i].z, 1.57f);
    EXPECT_EQ(flat.rot->Elements()[i].z, 0.0f);
  }
}

TEST(RingScanModule, PathStepsAndBounds) {
  Rig rig;
  rig.tiltOut->SetPoints({{0, 0.5f}});  // climbing: tiltA rises toward 0.5
  Chain(rig, 10, true, 0.04f);
  rig.Run();
  const auto pos = rig.pos->Elements();
  const auto rot = rig.rot->Elements();
  ASSERT_EQ(pos.size(), 10u);
  float tilt = 0.0f;
  D3DXVECTOR3 p(0, 0, 0);
  for (int r = 0; r < 10; ++r) {
    tilt = tilt + (0.5f - tilt) * 0.04f;
    EXPECT_FLOAT_EQ(rot[r].y, tilt);
    p.y += 3.0f * std::sin(tilt);
    p.z += 3.0f * std::cos(tilt);
    EXPECT_FLOAT_EQ(pos[r].y, p.y);
    EXPECT_FLOAT_EQ(pos[r].z, p.z);
    EXPECT_EQ(pos[r].x, 0.0f);
  }
  // All rings above 0: "Lowest Y" stays 0 with ID 0; the highest is the last.
  EXPECT_EQ(rig.Total(15), 0.0f);
  EXPECT_EQ(rig.Total(16), 0.0f);
  EXPECT_FLOAT_EQ(rig.Total(17), p.y);
  EXPECT_EQ(rig.Total(18), 9.0f);
  EXPECT_EQ(rig.Total(19), 0.0f);
  EXPECT_EQ(rig.Total(20), 0.0f);
  EXPECT_EQ(rig.Total(21), 0.0f);
  EXPECT_FLOAT_EQ(rig.Total(22), p.z);
  // Equal intensities: the first ring is the most intense.
  EXPECT_EQ(rig.Total(23), 0.0f);
  EXPECT_EQ(rig.ringIndex->GetFloat(), 9.0f);
}

TEST(RingScanModule, CrestScores) {
  // A constant desired tilt of -0.5 makes the smoothed tilt fall strictly.
  Rig rig;
  rig.tiltOut->SetPoints({{0, -0.5f}});
  Chain(rig, 100, true, 0.04f);
  rig.Run();
  const auto scores = rig.maxima->Elements();
  ASSERT_EQ(scores.size(), 100u);
  // Falling tilt: the rings before have a greater tilt, the rings after a smaller one.
  EXPECT_EQ(scores[50], 42.0f * 42.0f);
  EXPECT_EQ(scores[0], 0.0f);
  EXPECT_EQ(scores[99], 0.0f);
  EXPECT_EQ(scores[1], 1.0f * 42.0f);
  EXPECT_EQ(scores[98], 42.0f * 1.0f);
  EXPECT_EQ(rig.Total(13), 98.0f);
  EXPECT_EQ(rig.Total(14), 1764.0f);

  // Once the tilt reaches its floor it stays equal: equal neighbours stop a run.
  Rig flat;
  flat.tiltOut->SetPoints({{0, -5.0f}});  // clamps at -0.7 after a few rings
  Chain(flat, 200, true, 0.04f);
  flat.Run();
  EXPECT_EQ(flat.maxima->Elements()[150], 0.0f);

  for (std::size_t n : {1u, 2u}) {
    Rig tiny;
    tiny.tiltOut->SetPoints({{0, -0.5f}});
    Chain(tiny, n, true, 0.04f);
    tiny.Run();
    EXPECT_EQ(tiny.Total(13), 0.0f);
    EXPECT_EQ(tiny.Total(14), 0.0f);
  }
}

TEST(RingScanModule, TrafficFlagScoresTheRawTiltButPitchStaysTiltA) {
  Rig rig;
  rig.legacyTraffic->SetFloat(1);
  // tilt function = -intensity: the raw intensities (against the largest, 2) are half the
  // baseline ones (against 1), so tiltB differs from tiltA.
  rig.tiltOut->SetPoints({{0, 0}, {1, -1}});
  rig.minSpeed->SetFloat(0);
  rig.speed->SetFloat(10);
  std::vector<float> s(60, 0.5f);
  s[59] = 2.0f;
  rig.SetSamples(s);
  rig.Run();
  // Expected pitch follows the baseline intensities: compute both tilts by hand.
  const auto rot = rig.rot->Elements();
  ASSERT_FALSE(rot.empty());
  float tiltA = 0.0f;
  const float baseline = rig.baseline->GetFloat();
  const float norm = std::min(0.5f / baseline, 1.0f);
  tiltA = tiltA + (-norm - tiltA) * 0.04f;
  EXPECT_FLOAT_EQ(rot[0].y, tiltA);
}

TEST(RingScanModule, OrderOfChildOperations) {
  Fixture fx;
  Trace tr;
  Vyr_Channel* tt = fx.Make("tagtracker");
  RecordingFloat* f[31] = {};
  RecordingVector* v[2] = {};
  for (int i = 0; i < 31; ++i) {
    if (i == 8 || i == 9) {
      v[i - 8] = AddRecordingVector(fx, tr, "L" + std::to_string(i));
      fx.Link(tt, i, v[i - 8]);
    } else {
      f[i] = AddRecordingFloat(fx, tr, "L" + std::to_string(i));
      fx.Link(tt, i, f[i]);
    }
  }
  f[0]->SetFloat(2);
  f[2]->SetFunction(nullptr, [](float) { return 1.0f; });  // every sample 1
  f[3]->SetFloat(1);
  f[25]->SetFunction(f[24], [](float x) { return x; });
  tr.Clear();
  fx.Run(tt);
  const std::vector<std::string> expected = {
      "L0.GetFloat",
      "L1.SetFloat(0)", "L2.GetFloat", "L1.SetFloat(1)", "L2.GetFloat",
      "L27.GetFloat", "L28.SetFloat(1)",
      "L3.GetFloat", "L4.GetFloat", "L5.GetFloat",
      "L1.SetFloat(0)", "L2.GetFloat", "L1.SetFloat(1)", "L2.GetFloat",
      "L26.GetFloat",
      // ring 0 (a pan change: intensity 1 rises above 0.6)
      "L24.SetFloat(1)", "L25.GetFloat", "L24.GetFloat", "L24.SetFloat(1)", "L25.GetFloat", "L24.GetFloat",
      "L6.GetFloat",
      // ring 1
      "L24.SetFloat(1)", "L25.GetFloat", "L24.GetFloat", "L24.SetFloat(1)", "L25.GetFloat", "L24.GetFloat",
      "L6.GetFloat",
      "L7.SetFloat(0)", "L8.SetVector(-0,0,3)", "L9.SetVector(0,0,0)", "L10.SetFloat(0)", "L11.SetFloat(1)",
      "L12.SetFloat(0)",
  };
  auto got = tr.Entries();
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());
  // Ring 0's position has a tilt of 0.04: compare names only for the ring writes.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto name = [](const std::string& s) { return s.substr(0, s.find('(')); };
    EXPECT_EQ(name(got[i]), name(expected[i])) << i;
  }
  const auto tail = tr.Entries();
  const std::vector<std::string> last(tail.end() - 11, tail.end());
  for (int i = 0; i < 11; ++i) EXPECT_EQ(last[i].substr(0, last[i].find('.')), "L" + std::to_string(13 + i));
}

TEST(RingScanModule, HugeOrInfiniteSpeedEndsWithoutRings) {
  for (float speed : {INFINITY, 3.0e7f}) {
    Rig rig;
    rig.speed->SetFloat(speed);
    rig.SetSamples({1, 1});
    rig.Run();
    EXPECT_EQ(rig.Rings(), 0u) << speed;
    EXPECT_EQ(rig.Total(13), 0.0f);
    EXPECT_EQ(rig.baseline->GetFloat(), 1.0f);
    ASSERT_EQ(rig.fx.Errors().size(), 1u);
    EXPECT_NE(rig.fx.Errors()[0].find("tagtracker: more than"), std::string::npos);
  }
  // A fast but finishable speed is unchanged.
  Rig rig;
  rig.speed->SetFloat(1000);
  rig.SetSamples({1, 1});
  rig.Run();
  EXPECT_EQ(rig.Rings(), 2000u);
  EXPECT_TRUE(rig.fx.Errors().empty());
}

// A count no array can hold ends the run before any sample is read.
TEST(RingScanModule, SampleCountPastWhatAnArrayHoldsEndsAtOnce) {
  for (float n : {2147483520.0f, 4194305.0f}) {
    Rig rig;
    rig.SetSamples({1, 1});
    rig.count->SetFloat(n);
    rig.sampleIndex->SetFloat(7);
    rig.Run();
    EXPECT_EQ(rig.sampleIndex->GetFloat(), 7.0f) << n;
    EXPECT_EQ(rig.Rings(), 0u);
    for (int link = 13; link <= 23; ++link) EXPECT_EQ(rig.Total(link), 0.0f) << link;
    ASSERT_EQ(rig.fx.Errors().size(), 1u);
    EXPECT_NE(rig.fx.Errors()[0].find(std::to_string(static_cast<std::int64_t>(n))), std::string::npos)
        << rig.fx.Errors()[0];
  }
}
