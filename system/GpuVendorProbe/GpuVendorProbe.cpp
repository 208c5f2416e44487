/*
 * Probes the display driver on each run and writes three numbers to linked value children: whether
 * the driver answers (1 or 0), then the logical and physical GPU counts. Every run first resets
 * all three to -1, so a step that fails leaves -1 in whatever it did not reach. If enumeration
 * fails after the driver answered, uses stays at 1 and both counts stay at -1. If any child is
 * missing, the run writes nothing at all.
 */
#include "GpuVendorProbe.h"

#include "kestrum/plugin.h"
#include "nvapi/nvapi.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("02344047-76E8-4A46-AA5F-8D96728C6EEB");
constexpr const char* kTypeName = "GpuVendorProbe";

// The first three values are the child slots 0 to 2 that the host links. kLinkCount ends the list
// and equals the number of entries in kLinks.
enum Link { kUsesNvidia, kLogicalCount, kPhysicalCount, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::ValueLink("Uses Nvidia Driver?"),
    kestrum::ValueLink("Logical GPU Count"),
    kestrum::ValueLink("Physical GPU Count"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(GpuVendorProbe, kIdentity, kLinks, kLinkCount)

GpuVendorProbe::GpuVendorProbe() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

GpuVendorProbe::~GpuVendorProbe() = default;

void GpuVendorProbe::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void GpuVendorProbe::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Vyr_Channel* usesNvidia = GetChild(kUsesNvidia);
    Vyr_Channel* logical = GetChild(kLogicalCount);
    Vyr_Channel* physical = GetChild(kPhysicalCount);
    if (!usesNvidia || !logical || !physical) return;
    kestrum::SetFloat(usesNvidia, -1.0f);
    kestrum::SetFloat(logical, -1.0f);
    kestrum::SetFloat(physical, -1.0f);

    // A failed initialise only logs an error. The version query that follows still runs, and it
    // alone decides the vendor.
    if (NvAPI_Initialize() != NVAPI_OK) hostEngine->ErrorMessage("Unable to init NvAPI");
    NV_DISPLAY_DRIVER_VERSION version{};
    version.version = NV_DISPLAY_DRIVER_VERSION_VER;
    if (NvAPI_GetDisplayDriverVersion(nullptr, &version) != NVAPI_OK) {
      hostEngine->InfoMessage("video card is not nvidia");
      kestrum::SetFloat(usesNvidia, 0.0f);
      return;
    }
    kestrum::SetFloat(usesNvidia, 1.0f);
    NvLogicalGpuHandle logicalHandles[NVAPI_MAX_LOGICAL_GPUS] = {};
    NvPhysicalGpuHandle physicalHandles[NVAPI_MAX_PHYSICAL_GPUS] = {};
    NvU32 logicalGpus = 0, physicalGpus = 0;
    if (NvAPI_EnumLogicalGPUs(logicalHandles, &logicalGpus) != NVAPI_OK) return;
    if (NvAPI_EnumPhysicalGPUs(physicalHandles, &physicalGpus) != NVAPI_OK) return;
    kestrum::SetFloat(logical, static_cast<float>(logicalGpus));
    kestrum::SetFloat(physical, static_cast<float>(physicalGpus));
  });
}
