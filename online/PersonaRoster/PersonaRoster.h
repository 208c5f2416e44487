// PersonaRoster: who the player is, from the player service, on every run:
// ids, name, logged-on state, friends, ownership of the product, language.
#pragma once

#include <cstdint>

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API PersonaRoster : public Vyr_Channel {
 public:
  PersonaRoster();
  PersonaRoster(const PersonaRoster& other);
  PersonaRoster& operator=(const PersonaRoster& other);
  ~PersonaRoster() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  // Unsigned digits of value in base 2 to 16 (upper-case letters) into
  // buffer; returns buffer, or null for a null buffer or another base.
  char* uint64_to_string(std::uint64_t value, char* buffer, int base);

 private:
  bool steamInitialized;
};
