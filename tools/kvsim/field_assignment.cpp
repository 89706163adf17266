#include "field_assignment.h"

#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>

#include "number_text.h"
#include "telemetry/telemetry_record.h"

namespace {

// Shifting the value instead of copying its memory gives the same bytes on every host: 0x01020304
// with size 4 is stored as 04 03 02 01. The bounds check is an assert and vanishes with NDEBUG, so
// the caller has to keep offset + size inside the block.
void StoreLittleEndian(std::span<uint8_t> block, size_t offset, uint64_t bits, size_t size) {
    assert(offset + size <= block.size());
    for (size_t i = 0; i < size; ++i) {
        block[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

}  // namespace

void StoreByte(std::span<uint8_t> block, size_t offset, uint8_t value) { StoreLittleEndian(block, offset, value, 1); }

void StoreInt32(std::span<uint8_t> block, size_t offset, int32_t value) {
    // Going through uint32_t keeps the bit pattern without sign extension to 64 bits: -2 becomes
    // 0xFFFFFFFE, stored as FE FF FF FF.
    StoreLittleEndian(block, offset, static_cast<uint32_t>(value), 4);
}

void StoreSingle(std::span<uint8_t> block, size_t offset, float value) {
    StoreLittleEndian(block, offset, std::bit_cast<uint32_t>(value), 4);
}

void StoreDouble(std::span<uint8_t> block, size_t offset, double value) {
    StoreLittleEndian(block, offset, std::bit_cast<uint64_t>(value), 8);
}

bool FieldAssignment::Parse(const std::string& text, FieldAssignment* assignment, std::string* error) {
    // The first '=' splits the text; a later one stays in the value and is left to the number
    // parser to judge.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "'" + text + "' is not FIELD=VALUE";
        return false;
    }
    const std::string target = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    std::string target_name;
    if (!target.empty() && target[0] == '@') {
        // "@OFFSET:TYPE"
        const size_t colon = target.find(':');
        int64_t offset = 0;
        // The colon must be the last character but one, which leaves exactly one type letter: in
        // "@41:f" it is at 3 and the size is 5. The missing colon is tested first because the
        // later conditions index and cut relative to it.
        if (colon == std::string::npos || colon + 2 != target.size() ||
            !ParseInteger(target.substr(1, colon - 1), 0, TelemetryRecord::Size - 1, &offset) ||
            !FieldTypeFromLetter(target[colon + 1], &assignment->type)) {
            *error = "'" + target + "' is not @OFFSET:TYPE (offset 0 to 252, type b, i, f or d)";
            return false;
        }
        assignment->offset = static_cast<size_t>(offset);
        // A start inside the block is not enough, the whole field has to fit: in 253 bytes a
        // double can start at 245 at the latest, a byte at 252.
        if (assignment->offset + FieldTypeSize(assignment->type) > TelemetryRecord::Size) {
            *error = "'" + target + "' does not fit in the " + std::to_string(TelemetryRecord::Size) + "-byte block";
            return false;
        }
        target_name = target;
    } else {
        const TelemetryField* field = FindTelemetryField(target);
        if (field == nullptr) {
            *error = "unknown field '" + target + "' (kvsim fields lists them)";
            return false;
        }
        assignment->offset = field->offset;
        assignment->type = field->type;
        target_name = field->name;
    }

    bool ok = false;
    switch (assignment->type) {
        case FieldType::kByte:
            ok = ParseInteger(value, 0, 255, &assignment->integer);
            if (!ok) {
                *error = "value '" + value + "' for " + target_name + " is not a byte (0 to 255)";
            }
            break;
        case FieldType::kInt32:
            ok = ParseInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              &assignment->integer);
            if (!ok) {
                *error = "value '" + value + "' for " + target_name + " is not a 32-bit integer";
            }
            break;
        case FieldType::kSingle:
            // A finite value beyond the single range has no single to become; "inf" and "nan"
            // are accepted as such, since a plugin can publish them.
            ok = ParseDouble(value, &assignment->real) &&
                 !(std::isfinite(assignment->real) && std::fabs(assignment->real) > FLT_MAX);
            if (!ok) {
                *error = "value '" + value + "' for " + target_name + " is not a single-precision number";
            }
            break;
        case FieldType::kDouble:
            ok = ParseDouble(value, &assignment->real);
            if (!ok) {
                *error = "value '" + value + "' for " + target_name + " is not a number";
            }
            break;
    }
    return ok;
}

void FieldAssignment::ApplyTo(std::span<uint8_t> block) const {
    switch (type) {
        case FieldType::kByte:
            // Parse limited integer to 0 to 255 for this type, so the narrowing loses nothing.
            StoreByte(block, offset, static_cast<uint8_t>(integer));
            break;
        case FieldType::kInt32:
            StoreInt32(block, offset, static_cast<int32_t>(integer));
            break;
        case FieldType::kSingle:
            // Parse refused finite values beyond FLT_MAX, so this conversion can round but not
            // overflow.
            StoreSingle(block, offset, static_cast<float>(real));
            break;
        case FieldType::kDouble:
            StoreDouble(block, offset, real);
            break;
    }
}
