/*
 * Tests the probe against a scripted management library chosen through KESTRUM_NVML_LIBRARY. Each
 * case unloads the driver API and scripts the init status, GPU count and count status. It then
 * builds a fresh probe with three recording children, runs it, and compares the recorded writes
 * and log lines.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testkit.h"

extern "C" void nvml_standin_script(int initStatus, const char* version, unsigned count, int countStatus);

using namespace kestrum;
using namespace kestrum::test;

namespace {

using Strings = std::vector<std::string>;

// Drops what the driver API has loaded, so the next run starts from nothing.
void UnloadDriverApi() {
  // RTLD_NOLOAD only returns a library that is already loaded, so nothing is loaded just to be
  // unloaded. The extra reference this dlopen takes is dropped by the dlclose below.
  void* lib = dlopen(KESTRUM_BINARY_DIR "/lib/libknvapi.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return;  // not loaded yet
  using Unload = int (*)();
  if (auto unload = reinterpret_cast<Unload>(dlsym(lib, "knvapi_Unload"))) unload();
  dlclose(lib);
}

struct Probe {
  Fixture fx;
  Trace trace;
  // Members are built in declaration order, so fx exists before the probe and the recorders
  // created from it.
  Vyr_Channel* probe = fx.Make("GpuVendorProbe");
  RecordingFloat* uses = AddRecordingFloat(fx, trace, "uses");
  RecordingFloat* logical = AddRecordingFloat(fx, trace, "logical");
  RecordingFloat* physical = AddRecordingFloat(fx, trace, "physical");
  Probe() {
    fx.Link(probe, 0, uses);
    fx.Link(probe, 1, logical);
    fx.Link(probe, 2, physical);
  }
};

TEST(GpuVendorProbe, StatusTable) {
  const Strings start = {"uses.SetFloat(-1)", "logical.SetFloat(-1)", "physical.SetFloat(-1)"};
  const auto with = [&](Strings tail) {
    Strings all = start;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* name;
    const char* library;  // the management library, or a path that does not exist
    int initStatus;
    unsigned gpus;
    int countStatus;
    Strings writes;
    std::vector<LogLine> lines;
  } cases[] = {
      {"one GPU", NVML_STANDIN_PATH, 0, 1, 0,
       with({"uses.SetFloat(1)", "logical.SetFloat(1)", "physical.SetFloat(1)"}), {}},
      {"two GPUs", NVML_STANDIN_PATH, 0, 2, 0,
       with({"uses.SetFloat(1)", "logical.SetFloat(2)", "physical.SetFloat(2)"}), {}},
      {"no driver library", "/nonexistent/libnvidia-ml.so.1", 0, 1, 0, with({"uses.SetFloat(0)"}),
       {{LogLine::Error, "Unable to init NvAPI"}, {LogLine::Info, "video card is not nvidia"}}},
      {"driver refuses to start", NVML_STANDIN_PATH, 3, 1, 0, with({"uses.SetFloat(0)"}),
       {{LogLine::Error, "Unable to init NvAPI"}, {LogLine::Info, "video card is not nvidia"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnloadDriverApi();
    setenv("KESTRUM_NVML_LIBRARY", c.library, 1);
    nvml_standin_script(c.initStatus, "535.104.05", c.gpus, c.countStatus);
    Probe p;
    // These seeds are set before the trace is cleared, so they never appear in it. Each expected
    // list therefore shows the run resetting to -1 before anything else.
    p.uses->SetFloat(5.0f);
    p.logical->SetFloat(5.0f);
    p.trace.Clear();
    p.fx.Run(p.probe);
    EXPECT_EQ(p.trace.Entries(), c.writes);
    EXPECT_EQ(p.fx.engine.GetLog().Lines(), c.lines);
  }
}

TEST(GpuVendorProbe, EnumerationFailingAfterStartLeavesCounts) {
  UnloadDriverApi();
  setenv("KESTRUM_NVML_LIBRARY", NVML_STANDIN_PATH, 1);
  nvml_standin_script(0, "535.104.05", 1, 0);
  Probe p;
  p.fx.Run(p.probe);
  EXPECT_EQ(p.logical->GetFloat(), 1.0f);
  // The driver then loses its devices: every run starts over at -1.
  nvml_standin_script(0, "535.104.05", 1, 999);
  p.trace.Clear();
  p.fx.Run(p.probe);
  EXPECT_EQ(p.trace.Entries(),
            (Strings{"uses.SetFloat(-1)", "logical.SetFloat(-1)", "physical.SetFloat(-1)", "uses.SetFloat(1)"}));
  EXPECT_TRUE(p.fx.LogTexts().empty());
}

// With slot 1 left unlinked, the logical child is null and the run returns before its first write,
// so even the two linked children are untouched.
TEST(GpuVendorProbe, MissingChildWritesNothing) {
  Fixture fx;
  Trace trace;
  Vyr_Channel* probe = fx.Make("GpuVendorProbe");
  fx.Link(probe, 0, AddRecordingFloat(fx, trace, "uses"));
  fx.Link(probe, 2, AddRecordingFloat(fx, trace, "physical"));
  fx.Run(probe);
  EXPECT_TRUE(trace.Entries().empty());
  EXPECT_TRUE(fx.LogTexts().empty());
}

}  // namespace
