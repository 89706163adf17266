#include "app/input_event_handler.h"

namespace Quibs::App {

bool InputEventHandler::OnKeyDown(uint8_t /*keyCode*/) { return false; }
bool InputEventHandler::OnKeyUp(uint8_t /*keyCode*/) { return false; }
bool InputEventHandler::OnPointerDown(int32_t /*slot*/, float /*x*/, float /*y*/) { return false; }
bool InputEventHandler::OnPointerMove(int32_t /*slot*/, float /*x*/, float /*y*/) { return false; }
bool InputEventHandler::OnPointerUp(int32_t /*slot*/, float /*x*/, float /*y*/) { return false; }
bool InputEventHandler::OnLongPress(int32_t /*slot*/, float /*x*/, float /*y*/, int64_t /*elapsedMs*/) { return false; }
bool InputEventHandler::OnWheel(int32_t /*amount*/, float /*x*/, float /*y*/) { return false; }
bool InputEventHandler::OnCharacter(char16_t /*unit*/) { return false; }

}  // namespace Quibs::App
