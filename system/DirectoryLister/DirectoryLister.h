// DirectoryLister: lists what a folder search pattern finds, folders first,
// then files of the wanted types, each sorted by name without regard to case,
// with an index, a name and a callback per entry.
#pragma once

#include <string>

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API DirectoryLister : public Vyr_Channel {
 public:
  DirectoryLister();
  DirectoryLister(const DirectoryLister& other) = default;
  DirectoryLister& operator=(const DirectoryLister& other) = default;
  ~DirectoryLister() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  // True when a sorts before b: compared unit by unit in upper case under the
  // user's native locale; a string that runs out first sorts first.
  static bool StringSorter(std::u16string a, std::u16string b);
};
