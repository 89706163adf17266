/*
 * Maps field types to the letters b, i, f and d and back, with two switches that have to stay in
 * step so that a letter given for a type is read back as the same type.
 */
#include "field_type_letter.h"

char FieldTypeLetter(FieldType type) {
    switch (type) {
        case FieldType::kByte:
            return 'b';
        case FieldType::kInt32:
            return 'i';
        case FieldType::kSingle:
            return 'f';
        case FieldType::kDouble:
            return 'd';
    }
    return '?';
}

bool FieldTypeFromLetter(char letter, FieldType* type) {
    switch (letter) {
        case 'b':
            *type = FieldType::kByte;
            return true;
        case 'i':
            *type = FieldType::kInt32;
            return true;
        case 'f':
            *type = FieldType::kSingle;
            return true;
        case 'd':
            *type = FieldType::kDouble;
            return true;
        default:
            // *type keeps its old value here.
            return false;
    }
}
