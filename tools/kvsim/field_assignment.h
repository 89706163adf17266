#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "field_type_letter.h"

// One "FIELD=VALUE" of `kvsim set`: a named field ("speed=27.7") or a typed offset
// ("@41:f=27.7", types b, i, f, d). The value is checked against its type when it is parsed, so
// applying a parsed assignment cannot fail.
struct FieldAssignment {
    size_t offset = 0;
    FieldType type = FieldType::kByte;
    int64_t integer = 0;  // for kByte and kInt32
    double real = 0.0;    // for kSingle and kDouble

    // Reads one assignment. On failure returns false with the reason in *error and leaves
    // *assignment unspecified.
    static bool Parse(const std::string& text, FieldAssignment* assignment, std::string* error);

    // Stores the value, little-endian, into a block of at least the record size.
    void ApplyTo(std::span<uint8_t> block) const;
};

// Little-endian stores into a block, for the simulator's own writers. The field must lie inside
// the block (the caller's offsets are constants of the layout).
void StoreByte(std::span<uint8_t> block, size_t offset, uint8_t value);
void StoreInt32(std::span<uint8_t> block, size_t offset, int32_t value);
void StoreSingle(std::span<uint8_t> block, size_t offset, float value);
void StoreDouble(std::span<uint8_t> block, size_t offset, double value);
