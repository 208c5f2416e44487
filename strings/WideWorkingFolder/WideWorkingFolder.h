// WideWorkingFolder: a string channel whose text is the process's current
// folder, asked afresh at every read.
#pragma once

#include <memory>

#include "kestrum/value_channels.h"

// No links. GetWString gives the folder as UTF-16, GetString in the ANSI code
// page (Windows-1252, '?' for what it lacks) from a buffer of 1024 bytes; each
// answers "ERROR" when the folder cannot be had or does not fit. A text stays
// valid until the next read of the same form.
class KESTRUM_PLUGIN_API WideWorkingFolder : public Zel_StringChannel {
 public:
  WideWorkingFolder();
  WideWorkingFolder(const WideWorkingFolder& other);
  WideWorkingFolder& operator=(const WideWorkingFolder& other);
  ~WideWorkingFolder() override;

  void DoDependencyInit(Vyr_List* list) override;
  const char* GetString() override;
  const char16_t* GetWString() override;

 private:
  std::unique_ptr<char16_t[]> directoryText_;
  char narrow_[1024] = {};
};
