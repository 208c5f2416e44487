// GpuVendorProbe: whether the machine runs the NVIDIA display driver, and
// how many logical and physical GPUs it reports, asked on every run.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API GpuVendorProbe : public Vyr_Channel {
 public:
  GpuVendorProbe();
  GpuVendorProbe(const GpuVendorProbe& other) = default;
  GpuVendorProbe& operator=(const GpuVendorProbe& other) = default;
  ~GpuVendorProbe() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
