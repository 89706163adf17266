#include "core/clock.h"

#include "core/timing.h"

namespace Quibs {

namespace {

class SteadyClock final : public Clock {
public:
    int64_t NowMilliseconds() override { return Quibs::NowMilliseconds(); }
    void SleepMilliseconds(uint32_t ms) override { Quibs::SleepMilliseconds(ms); }
};

}  // namespace

Clock& Clock::Steady() {
    // A constant-initialised object without state: no constructor runs at start-up.
    static constinit SteadyClock steady;
    return steady;
}

}  // namespace Quibs
