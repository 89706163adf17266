#pragma once

#include <atomic>
#include <cstdint>

#include "app/display_settings.h"
#include "text/wide_string.h"

// The engine's process-wide state. There is at most one application object at a time; these
// values belong to it and to the engine mode.

namespace Quibs::App {

class IApp;

// Engine mode bits (engineFlags). The bits not named here belong to the window side.
enum EngineFlag : uint32_t {
    AutoHideCursor = 0x40,      // hide the mouse cursor after 4 s without pointer activity
    Headless = 0x200,           // create neither window nor renderer
    ShuttingDown = 0x80000000,  // set by IApp::Shutdown; worker loops end when they see it
};

// Engine mode bits; Headless from the start. Any thread.
extern std::atomic<uint32_t> engineFlags;

// Whether the ShuttingDown bit is set: the application is ending and worker loops are to end.
// Any thread.
inline bool EngineShuttingDown() { return (engineFlags.load() & ShuttingDown) != 0; }

// The application object: set by its constructor, cleared by its Shutdown and its destructor.
// Written on the main thread; read from any thread (the listen thread posts through it).
extern std::atomic<IApp*> currentApp;

// NowMilliseconds, refreshed by the application's constructor and at the start of every pump.
// Written on the main thread; any thread may read it.
extern std::atomic<int64_t> engineNowMs;

// Sum of the clamped frame times in whole milliseconds. Written on the main thread; any thread
// may read it.
extern std::atomic<uint64_t> engineRunMs;

// Copy of the name given to the application's constructor (the window title of the window side).
// Main thread only.
extern WideString appName;

// The application's display settings. Main thread only.
extern DisplaySettings displaySettings;

}  // namespace Quibs::App
