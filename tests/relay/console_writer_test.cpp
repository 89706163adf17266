#include "console/console_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/screen_sink.h"

// The console writer against a screen the test controls (ScreenSink): where the status area
// lands, what a redraw leaves behind, and what happens while the console takes nothing.

namespace {

using Quibs::Testing::ScreenSink;

// The relay's banner as it is printed: the literals ending in "\n" leave an empty line.
const std::vector<std::string> kBanner = {
    "KVRELAY command line utility. Version: 2.4.9\n",
    "Copyright (C) The kvrelay developers. All rights reserved.\n",
    "To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.",
    "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt -is "
    "-n=Lumeq.Kavira_h5w8nq3cm7vye",
    "KV RELAY on IP 192.168.1.20, port: 35000. Set these values to Kavira connection settings.",
};

struct Fixture {
    explicit Fixture(bool cursorControl = true, int columns = 80, size_t lineBound = 200)
        : sink(new ScreenSink(cursorControl, columns)), writer(std::unique_ptr<ConsoleSink>(sink), lineBound) {}
    ScreenSink* sink;  // owned by the writer
    ConsoleWriter writer;
};

// The area starts on the first row below what was written before it, as laid out at the
// console's width, never above row 8. The announcement, with its address, stays whole.
TEST(ConsoleWriterTest, StatusAreaStartsBelowTheBannerAsLaidOut) {
    struct Case {
        std::string name;
        int columns;
        int expectedTop;
    };
    const std::vector<Case> cases = {
        // 0,1 / 2,3 / 4 / 5 / 6: seven rows, then "Client connected" on row 7.
        {"wide console keeps row 8", 200, 8},
        // Rows 4-5 and 6-7 for the two advice lines, 8-9 for the announcement, 10 for the client.
        {"80 columns: the long lines wrap", 80, 11},
        {"unknown width: one row a line", 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true, c.columns);
        for (const std::string& line : kBanner) f.writer.Line(line);
        f.writer.Line("Client connected                      ");
        f.writer.SetStatusRow(0, "Waiting for ETS2..       ");
        EXPECT_EQ(f.sink->Row(c.expectedTop), "Waiting for ETS2..       ");
        EXPECT_EQ(f.sink->Row(c.expectedTop - 1), "Client connected                      ");
        if (c.columns == 80) {
            EXPECT_EQ(f.sink->Row(8) + f.sink->Row(9), kBanner.back());
        }
    }
}

// Where the system tells the cursor's row (a console on Windows), the area starts there, but
// never above row 8.
TEST(ConsoleWriterTest, StatusAreaStartsAtTheCursorRowTheSystemTells) {
    for (const auto& [systemRow, expectedTop] : std::vector<std::pair<int, int>>{{14, 14}, {3, 8}}) {
        SCOPED_TRACE(systemRow);
        Fixture f;
        f.sink->SetSystemCursorRow(systemRow);
        f.writer.SetStatusRow(0, "status");
        EXPECT_EQ(f.sink->Row(expectedTop), "status");
    }
}

// A shorter text on a row leaves nothing of a longer one: status rows, and the lines that the
// relay prints again and again on the row below the area.
TEST(ConsoleWriterTest, ShorterTextsLeaveNothingBehind) {
    Fixture f;
    f.writer.SetStatusRow(0, "Connected to ETS2 telemetry plugin");
    f.writer.SetStatusRow(1, "123456 frames sent                    ");
    f.writer.Line("Dashboard 192.168.1.77 turned away: 8 are connected already");
    f.writer.SetStatusRow(0, "Waiting for ETS2......       ");
    f.writer.Line("Client connected");
    EXPECT_EQ(f.sink->Row(8), "Waiting for ETS2......       ");
    EXPECT_EQ(f.sink->Row(9), "123456 frames sent                    ");  // unchanged while waiting
    EXPECT_EQ(f.sink->Row(10), "Client connected");
    EXPECT_EQ(f.sink->Row(11), "");
}

// A line below the area that wrapped onto a second row leaves nothing there when the next line,
// a shorter one, takes its place: the rows below the area show the newest line alone.
TEST(ConsoleWriterTest, AWrappedLineLeavesNothingBehind) {
    Fixture f;
    f.writer.SetStatusRow(0, "Waiting for ETS2.");
    const std::string wrapped =
        "The web dashboard's .local name is gone: avahi-daemon is not running; open "
        "http://192.168.1.20:35080/ instead";
    f.writer.Line(wrapped);
    EXPECT_EQ(f.sink->Row(9) + f.sink->Row(10), wrapped);
    f.writer.SetStatusRow(0, "Waiting for ETS2..");
    f.writer.Line("The web dashboard's name on the network is now http://truck-pc-2.local:35080/");
    EXPECT_EQ(f.sink->Row(8), "Waiting for ETS2..");
    EXPECT_EQ(f.sink->Row(9), "The web dashboard's name on the network is now http://truck-pc-2.local:35080/");
    EXPECT_EQ(f.sink->Row(10), "");
    // Two lines in a row, then one after a redraw: the redraw's cursor is back below the area.
    f.writer.Line("Client connected");
    f.writer.SetStatusRow(0, "Waiting for ETS2...");
    f.writer.Line("Client gone");
    EXPECT_EQ(f.sink->Row(9), "Client gone");
    EXPECT_EQ(f.sink->Row(10), "");
}

// A status row never wraps: it is cut to one character less than the width, so the rows below
// it stay where they are.
TEST(ConsoleWriterTest, StatusRowsAreCutToTheWidth) {
    Fixture f(true, 40);
    f.writer.SetStatusRow(0, "Dashboards connected: 3 (192.168.100.101, 192.168.100.102, 10.0.0.3)");
    f.writer.SetStatusRow(1, "second");
    EXPECT_EQ(f.sink->Row(8), "Dashboards connected: 3 (192.168.100.10");
    EXPECT_EQ(f.sink->Row(9), "second");
}

// Escape sequences take no room on the screen, and a character in UTF-8 takes one column, so a
// line of 60 coloured block characters (several hundred bytes) takes one row; a byte that is
// not well-formed UTF-8 takes one column as the terminal shows it.
TEST(ConsoleWriterTest, EscapesAndUtf8TakeTheColumnsTheyShow) {
    std::string blocks = "\x1b[38;5;16;48;5;231m";
    for (int i = 0; i < 60; ++i) blocks += i % 2 ? "\u2580" : "\u2584";
    blocks += "\x1b[0m";
    const std::string latin1(80, '\xe9');                       // 80 single bytes, no UTF-8: one full row
    const std::string cut = "\xe2\x96" + std::string(79, 'x');  // a cut-off character, 79 more
    Fixture f(true, 80);
    for (int i = 0; i < 10; ++i) f.writer.Line(blocks);
    f.writer.Line(latin1);
    f.writer.Line(cut);  // 2 + 79 columns: two rows
    f.writer.SetStatusRow(0, "status");
    EXPECT_EQ(f.sink->Row(13), "status");
}

// A picture is written whole below the lines before it where the screen has room for it and
// for the rows asked for below it, and the status area then starts under it. Otherwise the line
// given instead is written in its place, and nothing of the picture.
TEST(ConsoleWriterTest, APictureIsDrawnOnlyWhereItFits) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        bool cursorControl;
        bool statusFirst;  // the status area is drawn before the picture comes
        int width;         // of the picture's lines
        bool drawn;
    };
    // At 80 columns the banner takes rows 0 to 9; 17 rows of picture, 5 below: 32 rows.
    const Case cases[] = {
        {"exactly enough rows", 32, 80, true, false, 33, true},
        {"as wide as the console", 32, 80, true, false, 80, true},
        {"one row short", 31, 80, true, false, 33, false},
        {"wider than the console", 32, 80, true, false, 81, false},
        {"the screen's size unknown", 0, 80, true, false, 33, false},
        {"no cursor control", 40, 80, false, false, 33, false},
        {"the status area is there already", 40, 80, true, true, 33, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.cursorControl, c.columns);
        f.sink->SetRows(c.rows);
        for (const std::string& line : kBanner) f.writer.Line(line);
        if (c.statusFirst) f.writer.SetStatusRow(0, "status");
        std::vector<std::string> picture;
        for (int i = 0; i < 17; ++i) {
            picture.push_back(std::string(static_cast<size_t>(c.width), "#="[i % 2]));
        }
        f.writer.Picture(picture, 5, "no room");
        f.writer.Line("after");
        const std::string written = f.sink->Written();
        if (c.drawn) {
            EXPECT_EQ(f.sink->Row(10), picture[0]);
            EXPECT_EQ(f.sink->Row(26), picture[16]);
            EXPECT_EQ(f.sink->Row(27), "after");
            EXPECT_EQ(written.find("no room"), std::string::npos);
            f.writer.SetStatusRow(0, "status");
            EXPECT_EQ(f.sink->Row(28), "status");
        } else {
            EXPECT_EQ(written.find(picture[0]), std::string::npos);
            EXPECT_NE(written.find("no room\nafter\n"), std::string::npos) << written;
        }
    }
}

// Without cursor control (a pipe, a file, a dumb terminal): no status area, no cursor calls,
// only the lines, byte for byte.
TEST(ConsoleWriterTest, WithoutCursorControlOnlyLines) {
    Fixture f(false);
    f.writer.Line("one");
    f.writer.SetStatusRow(0, "status");
    f.writer.Line("two   ");
    EXPECT_FALSE(f.writer.HasStatusArea());
    EXPECT_EQ(f.sink->Calls(), (std::vector<std::string>{"one\n", "two   \n"}));
}

// While the console takes nothing, the callers never wait: redraws collapse into the newest
// state, and once the console takes output again that state is what it shows.
TEST(ConsoleWriterTest, RedrawsCoalesceWhileTheConsoleIsHeld) {
    Fixture f;
    ASSERT_TRUE(f.writer.Start());
    f.sink->Close();
    f.writer.SetStatusRow(0, "Connected to ETS2 telemetry plugin");
    ASSERT_TRUE(f.sink->WaitForWaitingWrite(10000));
    for (int i = 0; i < 1000; ++i) f.writer.SetStatusRow(1, std::to_string(i) + " frames sent");
    f.sink->Open();
    f.writer.Stop();
    EXPECT_LE(f.sink->Hides(), 2) << "the first redraw, then one for all the rest";
    EXPECT_EQ(f.sink->Row(8), "Connected to ETS2 telemetry plugin");
    EXPECT_EQ(f.sink->Row(9), "999 frames sent");
}

// Lines are kept in order up to the bound; those beyond it are dropped and counted, and the count
// is said in their place.
TEST(ConsoleWriterTest, LinesBeyondTheBoundAreDroppedAndCounted) {
    Fixture f(true, 80, 10);
    ASSERT_TRUE(f.writer.Start());
    f.sink->Close();
    f.writer.Line("line 0");
    ASSERT_TRUE(f.sink->WaitForWaitingWrite(10000));  // taken by the writer, waiting to be written
    for (int i = 1; i <= 30; ++i) f.writer.Line("line " + std::to_string(i));
    f.sink->Open();
    f.writer.Stop();
    f.writer.Line("after");
    std::string expected;
    for (int i = 0; i <= 10; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += "... 20 lines not shown (the console was not taking output)\n";
    expected += "after\n";
    EXPECT_EQ(f.sink->Written(), expected);
}

// A console that never takes output again does not hold the process at exit: Stop gives up after
// its bound, and the thread is joined.
TEST(ConsoleWriterTest, StopGivesUpOnAConsoleThatTakesNothing) {
    Fixture f;
    ASSERT_TRUE(f.writer.Start());
    f.sink->Close();
    f.writer.Line("never shown");
    ASSERT_TRUE(f.sink->WaitForWaitingWrite(10000));
    f.writer.Line("pending");
    f.writer.Stop(100);
    EXPECT_TRUE(f.sink->GivenUp());
    EXPECT_FALSE(f.writer.Started());
    EXPECT_EQ(f.sink->Written(), "");
}

// Before Start and after Stop, lines are written at once on the calling thread.
TEST(ConsoleWriterTest, WithoutItsThreadTheCallerWrites) {
    Fixture f;
    f.writer.Line("before");
    EXPECT_EQ(f.sink->Written(), "before\n");
    ASSERT_TRUE(f.writer.Start());
    f.writer.Line("during");
    f.writer.Stop();
    f.writer.Line("after");
    EXPECT_EQ(f.sink->Written(), "before\nduring\nafter\n");
}

// A console that has gone (writes fail) is not written again; nothing else changes.
TEST(ConsoleWriterTest, AGoneConsoleIsLeftAlone) {
    Fixture f;
    f.writer.Line("first");
    f.sink->Fail();
    f.writer.Line("second");
    f.writer.SetStatusRow(0, "status");
    f.writer.Line("third");
    EXPECT_EQ(f.sink->Written(), "first\n");
}

}  // namespace
