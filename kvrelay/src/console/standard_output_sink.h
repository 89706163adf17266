#pragma once

#include "console/console_sink.h"

// The process's standard output as the console writer's sink, through the platform's console.
class StandardOutputSink : public ConsoleSink {
public:
    bool CursorControl() override;
    int Columns() override;
    int Rows() override;
    int CursorRow() override;
    void HideCursor() override;
    void PlaceCursor(int row) override;
    void ClearToEndOfLine() override;
    bool Write(const std::string& bytes) override;
    void GiveUpWaiting() override;
};
