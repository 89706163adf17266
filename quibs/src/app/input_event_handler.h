#pragma once

#include <cstdint>

namespace Quibs::App {

// Receives the application's input. Each operation returns true when it handled the input; all
// default to false. The application object is itself a handler with the defaults, and lists
// itself among its handlers while it is initialised.
//
// Positions are normalised window coordinates (0 to 1). Thread rule: called on the main thread
// only, by IApp's dispatch, in handler-list order.
//
// Handlers are not owned by the list that holds them; the destructor is protected so that none is
// deleted through this interface.
class InputEventHandler {
public:
    virtual bool OnKeyDown(uint8_t keyCode);
    virtual bool OnKeyUp(uint8_t keyCode);
    virtual bool OnPointerDown(int32_t slot, float x, float y);
    virtual bool OnPointerMove(int32_t slot, float x, float y);
    virtual bool OnPointerUp(int32_t slot, float x, float y);
    virtual bool OnLongPress(int32_t slot, float x, float y, int64_t elapsedMs);
    virtual bool OnWheel(int32_t amount, float x, float y);
    virtual bool OnCharacter(char16_t unit);

protected:
    InputEventHandler() = default;
    InputEventHandler(const InputEventHandler&) = default;
    InputEventHandler& operator=(const InputEventHandler&) = default;
    ~InputEventHandler() = default;
};

}  // namespace Quibs::App
