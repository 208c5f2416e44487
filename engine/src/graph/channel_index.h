// The engine's channels by id. Open addressing over the ids' hashes: a
// lookup reads one small array and, only where a hash matches, the record,
// so it costs the same however many channels the engine holds. A slot is
// eight bytes (a 32-bit hash and a 32-bit place in records_), so the table
// that a new id is checked against stays dense enough to sit in the caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "kestrum/engine/channel_graph.h"

namespace kestrum {

class ChannelIndex {
 public:
  ChannelRecord* Find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t hash = Hash(id);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& s = slots_[i];
      if (!s.at) return nullptr;
      if (s.hash == hash && records_[s.at - 1]->id == id) return records_[s.at - 1];
    }
  }

  // The record's id must not be in the index yet, and must not change while it is.
  void Add(ChannelRecord* record) {
    if (2 * (records_.size() + 1) > slots_.size()) Grow();
    records_.push_back(record);
    Put(Slot{Hash(record->id), static_cast<std::uint32_t>(records_.size())});
  }

  void Remove(const ChannelRecord* record) {
    std::size_t i = SlotOf(record);
    if (i == kNone) return;
    const std::uint32_t at = slots_[i].at;
    // Moves back each later entry of the run that would no longer be found past the gap.
    for (std::size_t j = (i + 1) & Mask(); slots_[j].at; j = (j + 1) & Mask()) {
      const std::size_t home = slots_[j].hash & Mask();
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    // The last record takes the removed one's place.
    if (at != records_.size()) {
      slots_[SlotOf(records_.back())].at = at;
      records_[at - 1] = records_.back();
    }
    records_.pop_back();
  }

  void Clear() {
    slots_.clear();
    records_.clear();
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t at = 0;  // 1 + the record's place in records_; 0 for an empty slot
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Ids numbered in sequence ("Value-1", "Value-2"..., "v1", "v2"...) come in
  // eights to neighbouring slots: creating channels in order then touches a
  // new part of the table once per eight ids instead of once per id. The
  // eights themselves land apart, as any other id does.
  static std::uint32_t Hash(std::string_view id) {
    std::size_t stem = id.size();
    while (stem > 0 && id.size() - stem < 9 && id[stem - 1] >= '0' && id[stem - 1] <= '9') --stem;
    const auto whole = static_cast<std::uint32_t>(std::hash<std::string_view>()(id.substr(0, stem)));
    if (stem == id.size()) return whole;
    std::uint32_t n = 0;
    for (std::size_t k = stem; k < id.size(); ++k) n = n * 10 + static_cast<std::uint32_t>(id[k] - '0');
    return (Mix(whole + (n >> 3) * 0x9E3779B1u) & ~7u) | (n & 7u);
  }
  static std::uint32_t Mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
  }
  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t SlotOf(const ChannelRecord* record) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = Hash(record->id) & Mask();; i = (i + 1) & Mask()) {
      if (!slots_[i].at) return kNone;
      if (records_[slots_[i].at - 1] == record) return i;
    }
  }
  void Put(const Slot& slot) {
    std::size_t i = slot.hash & Mask();
    while (slots_[i].at) i = (i + 1) & Mask();
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.at) Put(s);
  }

  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::vector<ChannelRecord*> records_;
};

}  // namespace kestrum
