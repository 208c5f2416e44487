// The engine's channels by id. Open addressing over the ids' hashes: a
// lookup reads one small array and, only where a hash matches, the record,
// so it costs the same however many channels the engine holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "kestrum/engine.h"

namespace kestrum {

class ChannelIndex {
 public:
  ChannelRecord* Find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = Hash(id);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& s = slots_[i];
      if (!s.record) return nullptr;
      if (s.hash == hash && s.record->id == id) return s.record;
    }
  }

  // The record's id must not be in the index yet, and must not change while it is.
  void Add(ChannelRecord* record) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    Put(Slot{Hash(record->id), record});
    ++used_;
  }

  void Remove(const ChannelRecord* record) {
    if (slots_.empty()) return;
    std::size_t i = Hash(record->id) & Mask();
    while (slots_[i].record && slots_[i].record != record) i = (i + 1) & Mask();
    if (!slots_[i].record) return;
    // Moves back each later entry of the run that would no longer be found past the gap.
    for (std::size_t j = (i + 1) & Mask(); slots_[j].record; j = (j + 1) & Mask()) {
      const std::size_t home = slots_[j].hash & Mask();
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --used_;
  }

  void Clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    ChannelRecord* record = nullptr;
  };

  static std::size_t Hash(std::string_view id) { return std::hash<std::string_view>()(id); }
  std::size_t Mask() const { return slots_.size() - 1; }
  void Put(const Slot& slot) {
    std::size_t i = slot.hash & Mask();
    while (slots_[i].record) i = (i + 1) & Mask();
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.record) Put(s);
  }

  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::size_t used_ = 0;
};

}  // namespace kestrum
