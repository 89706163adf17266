#pragma once

#include <string>
#include <vector>

// Lists of words for the check's lines.

// "a", "a and b", "a, b and c".
inline std::string JoinAnd(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// The items with between between each two.
inline std::string Join(const std::vector<std::string>& items, const std::string& between) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? between : "") + items[i];
    return text;
}
