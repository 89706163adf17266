#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The simulated plugin's fields of the telemetry block: a name for each field the relay reads,
// with the meaning this simulator gives it. The relay fixes only offsets, types and conversions;
// the meanings (engine rpm for the double, fuel for the single at 209, and so on) are the
// plugin's choice, made here to be plausible for a truck, and documented in the README.
enum class FieldType : uint8_t {
    kByte,    // one unsigned byte
    kInt32,   // two's-complement, little-endian
    kSingle,  // IEEE-754 single, little-endian
    kDouble,  // IEEE-754 double, little-endian
};

struct BlockField {
    const char* name;
    size_t offset;
    FieldType type;
    const char* unit;     // "" for flags and counts
    const char* meaning;  // one short phrase for the field list
};

// Every named field, in offset order.
std::span<const BlockField> BlockFields();

// The field with this name, or null.
const BlockField* FindBlockField(const std::string& name);

// Bytes a value of this type occupies in the block.
size_t FieldTypeSize(FieldType type);

// The type letter used in "@OFFSET:TYPE" (b, i, f, d), and back; false for an unknown letter.
char FieldTypeLetter(FieldType type);
bool FieldTypeFromLetter(char letter, FieldType* type);
