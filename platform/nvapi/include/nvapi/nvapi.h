// The driver API calls that the GPU probe makes. The calls go through glue
// linked into the caller, which loads the API library (libknvapi.so) on first
// use; the library answers from the management library of the display driver
// (libnvidia-ml.so.1) when the machine has one.
#pragma once

#include <cstdint>

using NvU32 = std::uint32_t;
using NvAPI_Status = int;

constexpr NvAPI_Status NVAPI_OK = 0;
constexpr NvAPI_Status NVAPI_ERROR = -1;
constexpr NvAPI_Status NVAPI_LIBRARY_NOT_FOUND = -2;
constexpr NvAPI_Status NVAPI_API_NOT_INITIALIZED = -4;
constexpr NvAPI_Status NVAPI_INVALID_ARGUMENT = -5;
constexpr NvAPI_Status NVAPI_NVIDIA_DEVICE_NOT_FOUND = -6;
constexpr NvAPI_Status NVAPI_INCOMPATIBLE_STRUCT_VERSION = -9;

constexpr int NVAPI_MAX_LOGICAL_GPUS = 64;
constexpr int NVAPI_MAX_PHYSICAL_GPUS = 64;
constexpr int NVAPI_SHORT_STRING_MAX = 64;

using NvDisplayHandle = struct NvDisplayHandle__*;
using NvLogicalGpuHandle = struct NvLogicalGpuHandle__*;
using NvPhysicalGpuHandle = struct NvPhysicalGpuHandle__*;

struct NV_DISPLAY_DRIVER_VERSION {
  NvU32 version;  // the record's size, and its version in the upper 16 bits
  NvU32 drvVersion;
  NvU32 bldChangeListNum;
  char szBuildBranchString[NVAPI_SHORT_STRING_MAX];
  char szAdapterString[NVAPI_SHORT_STRING_MAX];
};
static_assert(sizeof(NV_DISPLAY_DRIVER_VERSION) == 140, "driver version record");
constexpr NvU32 NV_DISPLAY_DRIVER_VERSION_VER = sizeof(NV_DISPLAY_DRIVER_VERSION) | (1u << 16);

NvAPI_Status NvAPI_Initialize();
NvAPI_Status NvAPI_Unload();
NvAPI_Status NvAPI_GetDisplayDriverVersion(NvDisplayHandle display, NV_DISPLAY_DRIVER_VERSION* version);
NvAPI_Status NvAPI_EnumLogicalGPUs(NvLogicalGpuHandle handles[NVAPI_MAX_LOGICAL_GPUS], NvU32* count);
NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count);

// The library's file name, found beside the engine's libraries; the variable
// KESTRUM_NVAPI_LIBRARY names another file.
constexpr const char* kNvapiLibraryName = "libknvapi.so";
