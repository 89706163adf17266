/*
 * Scans the whole field table for slots with the frame's id, decodes each match and orders the
 * results by their place in the frame; an id without a match gives an empty vector.
 */
#include "frame_decoder.h"

#include <algorithm>

#include "telemetry/telemetry_fields.h"

std::vector<DecodedField> DecodeFrame(const DashboardFrame& frame) {
    struct Placed {
        // Kept for the sort, as DecodedField does not hold its place.
        const FrameSlot* slot;
        DecodedField field;
    };
    std::vector<Placed> placed;
    for (const TelemetryField& field : kTelemetryFields) {
        for (const FrameSlot& slot : field.slots) {
            if (slot.Carried() && slot.frameId == frame.id) {
                placed.push_back({&slot,
                                  {SlotKey(field, slot), slot.Decode(frame.data), slot.decimals, slot.unit,
                                   slot.carriage == Carriage::kFlagBit}});
            }
        }
    }
    // Slots sharing a first byte go by bit, so bit 2 precedes bit 5; full ties keep table order.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.slot->firstByte != b.slot->firstByte ? a.slot->firstByte < b.slot->firstByte
                                                      : a.slot->bit < b.slot->bit;
    });
    std::vector<DecodedField> decoded;
    decoded.reserve(placed.size());
    for (const Placed& p : placed) {
        decoded.push_back(p.field);
    }
    return decoded;
}
