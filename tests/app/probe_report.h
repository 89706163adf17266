#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>

// What the instance probe (instance_probe.cpp) reports, read the same way on every system by the
// storage tests (storage_instances_test.cpp on POSIX, storage_instances_win32_test.cpp), which
// differ only in how they start and end the probe.
namespace Quibs::Testing {

// The installation identifier's file in a write folder.
inline constexpr const char* kIdFile = "fg34h256gw34h34hq.dat";

// The probe's "key=value" lines by key. A line may end in "\r\n" (Windows' text mode).
using ProbeReport = std::map<std::string, std::string>;

inline ProbeReport ParseProbeReport(const std::string& output) {
    ProbeReport report;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return report;
}

// The bytes as lowercase hexadecimal, two digits each: the identifier's form in the report.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// 32 lowercase hexadecimal characters, no two-character group "00".
inline void ExpectWellFormedId(const std::string& id) {
    ASSERT_EQ(id.size(), 32u) << id;
    for (char c : id) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    }
    for (size_t i = 0; i < 32; i += 2) {
        EXPECT_NE(id.substr(i, 2), "00") << id;
    }
}

}  // namespace Quibs::Testing
