#pragma once

#include <chrono>
#include <thread>

#include "app/i_app.h"

namespace Quibs::Testing {

// A started headless application object for tests that need the engine's main loop: it becomes
// currentApp, and PumpUntil runs its pump the way a program's loop does. Construct and use it on
// the test's main thread; only one may exist at a time.
class HeadlessApp : public App::IApp {
public:
    HeadlessApp() : IApp(u"") { Init(); }

    bool OnInit() override { return true; }
    void OnShutdown() override {}
    void OnUpdate(float /*frameSeconds*/) override {}
    void OnRender(Graphics::Renderer* /*renderer*/) override {}

    // Pumps, with a 1 ms pause between passes, until done() holds or timeoutMs passed. Returns
    // done(). Bounded, so a test that waits for something that never comes fails instead of hanging.
    template <typename Done>
    bool PumpUntil(Done done, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return done();
            }
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Pumps for about ms milliseconds.
    void PumpFor(int ms) {
        PumpUntil([] { return false; }, ms);
    }
};

}  // namespace Quibs::Testing
