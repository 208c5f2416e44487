// What a channel asks of the engine that holds it, through its host pointer.
// Exported functions, so that no plug-in (nor a channel of the engine's own)
// compiles the engine's layout into itself: a plug-in that includes only
// this header keeps working with a later engine of the same interface.
#pragma once

#include <cstdint>
#include <string>

#include "kestrum/channel.h"
#include "kestrum/engine/channel_graph.h"

namespace kestrum {

// The interface between the engine and its plug-ins: a new number whenever a
// class, record or function a plug-in uses changes its layout or meaning.
// Every plug-in states the number it was built with (KESTRUM_PLUGIN), and
// the loader skips one that states another.
constexpr std::uint32_t kEngineInterface = 1;
// The plug-in's export that states it; a plug-in without it is taken as it comes.
constexpr const char* kEngineInterfaceExport = "KestrumEngineInterface";
using EngineInterfaceFn = std::uint32_t (*)();

// The graph lock of a channel's engine (a process-wide one for a channel
// that belongs to no engine). Any thread.
KESTRUM_API GraphLock& GraphLockOf(EngineInterface* engine);

// Runs a channel as the engine runs any (OneTimeInitialize first if it has
// not had it, in the engine's scope, guarded). False, with nothing run, when
// the host is no engine: the caller runs the channel its own way.
// Takes the graph lock.
KESTRUM_API bool RunChannel(EngineInterface* engine, Vyr_Channel* channel);

// The engine's clock in seconds; 0 for a host that is no engine. Engine
// thread, or a worker holding the graph lock.
KESTRUM_API double ClockOf(EngineInterface* engine);

// The channel's id in its engine's graph; empty when the engine holds no
// record of it. Engine thread, or a worker holding the graph lock.
KESTRUM_API std::string ChannelIdOf(EngineInterface* engine, const Vyr_Channel* channel);

}  // namespace kestrum
