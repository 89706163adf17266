#pragma once

#include "telemetry/telemetry_fields.h"

// The type letter of kvsim's "@OFFSET:TYPE" (b, i, f, d), and back; false for an unknown letter.
char FieldTypeLetter(FieldType type);
bool FieldTypeFromLetter(char letter, FieldType* type);
