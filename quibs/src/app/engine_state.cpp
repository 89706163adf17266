/*
 * Defines the engine's shared globals, all constant-initialized, so they are ready before any
 * dynamic initializer runs.
 */
#include "app/engine_state.h"

namespace Quibs::App {

// IApp::Init returns false when Headless is clear.
constinit std::atomic<uint32_t> engineFlags{Headless};
constinit std::atomic<IApp*> currentApp{nullptr};
constinit std::atomic<int64_t> engineNowMs{0};
constinit std::atomic<uint64_t> engineRunMs{0};
constinit WideString appName;
constinit DisplaySettings displaySettings;

}  // namespace Quibs::App
