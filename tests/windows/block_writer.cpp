// A stand-in for the game's telemetry plugin on Windows, for the relay's end-to-end test under
// Wine: it creates the named file mapping "KVETS2_PLUGIN" as the plugin does, writes one known
// record (ready, speed 27.7778 m/s, which the relay sends as 1000 in frame 4063) and holds the
// mapping open until it is ended or its time runs out.
//
// Usage: block_writer.exe [seconds]   (default 120; the time bounds a run that nobody ends)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/telemetry_record_builder.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const Quibs::Testing::TelemetryRecordBuilder record =
        Quibs::Testing::TelemetryRecordBuilder().Ready().Set("speed", 27.7778f);
    constexpr DWORD kSize = Quibs::Testing::TelemetryRecordBuilder::Size;

    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, TelemetryRecord::BlockName);
    if (mapping == nullptr) {
        std::fprintf(stderr, "CreateFileMappingA failed: %lu\n", GetLastError());
        return 1;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize);
    if (view == nullptr) {
        std::fprintf(stderr, "MapViewOfFile failed: %lu\n", GetLastError());
        CloseHandle(mapping);
        return 1;
    }
    std::memcpy(view, record.Data(), kSize);
    std::printf("block written\n");
    std::fflush(stdout);

    Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 0) * 1000);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
}
