#include <gtest/gtest.h>
#include <stdlib.h>

#include "nvapi/nvapi.h"

extern "C" void nvml_standin_script(int initStatus, const char* version, unsigned count, int countStatus);
extern "C" int nvml_standin_init_calls();
extern "C" bool nvml_standin_open();

namespace {

class Nvapi : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTRUM_NVAPI_LIBRARY", NVAPI_LIBRARY_PATH, 1);
    setenv("KESTRUM_NVML_LIBRARY", NVML_STANDIN_PATH, 1);
    NvAPI_Unload();
  }
  void TearDown() override { NvAPI_Unload(); }
};

NvAPI_Status DriverQuery(NV_DISPLAY_DRIVER_VERSION* record, NvU32 version = NV_DISPLAY_DRIVER_VERSION_VER) {
  *record = NV_DISPLAY_DRIVER_VERSION{};
  record->version = version;
  return NvAPI_GetDisplayDriverVersion(nullptr, record);
}

TEST_F(Nvapi, StatusTable) {
  struct Case {
    const char* name;
    int initStatus;
    unsigned count;
    int countStatus;
    NvAPI_Status init;
    NvU32 gpus;  // counted by both enumerations when init is OK
  } cases[] = {
      {"one GPU", 0, 1, 0, NVAPI_OK, 1},
      {"three GPUs", 0, 3, 0, NVAPI_OK, 3},
      {"more than the API holds", 0, 70, 0, NVAPI_OK, 64},
      {"driver refuses", 9, 1, 0, NVAPI_NVIDIA_DEVICE_NOT_FOUND, 0},
      {"no device", 0, 0, 0, NVAPI_NVIDIA_DEVICE_NOT_FOUND, 0},
      {"count fails", 0, 1, 999, NVAPI_NVIDIA_DEVICE_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvAPI_Unload();
    nvml_standin_script(c.initStatus, "535.104.05", c.count, c.countStatus);
    EXPECT_EQ(NvAPI_Initialize(), c.init);
    NV_DISPLAY_DRIVER_VERSION record;
    NvLogicalGpuHandle logical[NVAPI_MAX_LOGICAL_GPUS] = {};
    NvPhysicalGpuHandle physical[NVAPI_MAX_PHYSICAL_GPUS] = {};
    NvU32 logicalCount = 0, physicalCount = 0;
    if (c.init != NVAPI_OK) {
      EXPECT_EQ(DriverQuery(&record), NVAPI_API_NOT_INITIALIZED);
      EXPECT_EQ(NvAPI_EnumLogicalGPUs(logical, &logicalCount), NVAPI_API_NOT_INITIALIZED);
      EXPECT_FALSE(nvml_standin_open());
      continue;
    }
    EXPECT_EQ(DriverQuery(&record), NVAPI_OK);
    EXPECT_EQ(record.drvVersion, 53510u);
    EXPECT_EQ(NvAPI_EnumLogicalGPUs(logical, &logicalCount), NVAPI_OK);
    EXPECT_EQ(NvAPI_EnumPhysicalGPUs(physical, &physicalCount), NVAPI_OK);
    EXPECT_EQ(logicalCount, c.gpus);
    EXPECT_EQ(physicalCount, c.gpus);
    for (NvU32 i = 0; i < c.gpus; ++i) EXPECT_NE(physical[i], nullptr);
  }
}

TEST_F(Nvapi, RecordVersionIsChecked) {
  nvml_standin_script(0, "470.82.01", 1, 0);
  ASSERT_EQ(NvAPI_Initialize(), NVAPI_OK);
  NV_DISPLAY_DRIVER_VERSION record;
  EXPECT_EQ(DriverQuery(&record, 140), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
  EXPECT_EQ(DriverQuery(&record, 140 | (2u << 16)), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
  EXPECT_EQ(DriverQuery(&record, 136 | (1u << 16)), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
  EXPECT_EQ(NvAPI_GetDisplayDriverVersion(nullptr, nullptr), NVAPI_INVALID_ARGUMENT);
  EXPECT_EQ(DriverQuery(&record), NVAPI_OK);
  EXPECT_EQ(record.drvVersion, 47082u);
  EXPECT_EQ(record.version, NV_DISPLAY_DRIVER_VERSION_VER);
}

TEST_F(Nvapi, InitialisingAgainIsCheapAndWithoutLibraryFails) {
  nvml_standin_script(0, "535.104.05", 1, 0);
  const int before = nvml_standin_init_calls();
  EXPECT_EQ(NvAPI_Initialize(), NVAPI_OK);
  EXPECT_EQ(NvAPI_Initialize(), NVAPI_OK);
  EXPECT_EQ(nvml_standin_init_calls(), before + 1);

  NvAPI_Unload();
  setenv("KESTRUM_NVML_LIBRARY", "/nonexistent/libnvidia-ml.so.1", 1);
  EXPECT_EQ(NvAPI_Initialize(), NVAPI_LIBRARY_NOT_FOUND);
  NV_DISPLAY_DRIVER_VERSION record;
  EXPECT_EQ(DriverQuery(&record), NVAPI_API_NOT_INITIALIZED);

}

}  // namespace
