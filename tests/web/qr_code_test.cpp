// QR codes of the dashboard's address: the library's encoding, our two drawings of it (half
// blocks for the terminal, SVG for the page), each read back module by module and compared with
// the library's matrix, and who is given the SVG. That the drawings scan as the address is
// checked end to end, from what a player sees, by tests/web/console_code_test.py and
// tests/web/browser_page_test.py.

#include "web/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "web/http_handler.h"
#include "web/qr_code_svg.h"
#include "web/qr_code_text.h"

namespace {

// Texts drawn in the tests: dashboard addresses, and a long text that needs a bigger code.
const std::vector<std::string> kTexts = {
    "http://10.0.0.1:80/",
    "http://255.255.255.255:65535/",
    "http://192.168.1.20:35080/api/telemetry?" + std::string(150, 'x'),
};

// No dashboard address needs more than a code of 25 modules (version 2): 33 with its quiet
// zones, 17 lines on a terminal. The longest IPv4 address takes all of that; the console leaves
// room for it.
TEST(QrCodeTest, EveryDashboardAddressIsASmallCode) {
    struct Case {
        const char* url;
        int size;
        int width;
        size_t lines;
    };
    const Case cases[] = {
        {"http://1.1.1.1:1/", 21, 29, 15},
        {"http://192.168.1.20:35080/", 25, 33, 17},
        {"http://255.255.255.255:65535/", 25, 33, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<QrCode> code = QrCode::Encode(c.url);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(code->Size(), c.size);
        EXPECT_EQ(QrCodeTextWidth(*code), c.width);
        EXPECT_EQ(QrCodeText(*code).size(), c.lines);
    }
    // More than any QR code holds.
    EXPECT_FALSE(QrCode::Encode(std::string(3000, 'a')).has_value());
    // Outside the code every module is light: the quiet zone.
    const std::optional<QrCode> code = QrCode::Encode("http://192.168.1.20:35080/");
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(code->Dark(0, 0));  // a finder pattern's corner
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {25, 0}, {0, 25}, {-4, -4}}) {
        EXPECT_FALSE(code->Dark(x, y)) << x << "," << y;
    }
}

// Reads one line of the terminal drawing back into its two rows of modules (true for dark).
// Fails the test on anything but the colours at the start, the four cell characters, and the
// reset at the end.
void ReadLine(const std::string& line, std::vector<bool>* top, std::vector<bool>* bottom) {
    static const std::regex kColoursThenCells("^\x1b\\[[0-9;]+m(.*)\x1b\\[0m$");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, kColoursThenCells)) << line;
    const std::string cells = parts[1];
    for (size_t i = 0; i < cells.size();) {
        if (cells[i] == ' ') {
            top->push_back(false);
            bottom->push_back(false);
            ++i;
            continue;
        }
        const std::string glyph = cells.substr(i, 3);
        if (glyph == "\u2580") {
            top->push_back(true);
            bottom->push_back(false);
        } else if (glyph == "\u2584") {
            top->push_back(false);
            bottom->push_back(true);
        } else if (glyph == "\u2588") {
            top->push_back(true);
            bottom->push_back(true);
        } else {
            FAIL() << "unexpected character at byte " << i << " of " << line;
        }
        i += 3;
    }
}

// Each character cell carries the module of its row pair's top row in its upper half and the
// one below in its lower half; the quiet zone is light on every side, and the last lower half
// (below the zone: the rows of a code and its zones never pair up) is light.
TEST(QrCodeTextTest, HalfBlocksCarryTwoRowsOfModules) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        const std::optional<QrCode> code = QrCode::Encode(text);
        ASSERT_TRUE(code.has_value());
        const int side = code->Size() + 2 * QrCode::QuietZone;
        const std::vector<std::string> lines = QrCodeText(*code);
        ASSERT_EQ(lines.size(), static_cast<size_t>((side + 1) / 2));
        for (size_t n = 0; n < lines.size(); ++n) {
            SCOPED_TRACE(n);
            std::vector<bool> top;
            std::vector<bool> bottom;
            ReadLine(lines[n], &top, &bottom);
            if (HasFatalFailure()) return;
            ASSERT_EQ(top.size(), static_cast<size_t>(QrCodeTextWidth(*code)));
            const int y = static_cast<int>(2 * n) - QrCode::QuietZone;
            for (int i = 0; i < side; ++i) {
                const int x = i - QrCode::QuietZone;
                EXPECT_EQ(top[static_cast<size_t>(i)], code->Dark(x, y)) << "module " << x << "," << y;
                EXPECT_EQ(bottom[static_cast<size_t>(i)], code->Dark(x, y + 1)) << "module " << x << "," << y + 1;
            }
        }
    }
}

// The SVG is a white square the size of the code and its quiet zones, and its path covers
// exactly the dark modules, each at its place shifted by the zone.
TEST(QrCodeSvgTest, PathCoversExactlyTheDarkModules) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        const std::optional<QrCode> code = QrCode::Encode(text);
        ASSERT_TRUE(code.has_value());
        const std::string svg = QrCodeSvg(*code);
        const int side = code->Size() + 2 * QrCode::QuietZone;
        const std::string size = std::to_string(side);
        EXPECT_NE(svg.find("viewBox=\"0 0 " + size + " " + size + "\""), std::string::npos) << svg;
        EXPECT_NE(svg.find("<rect width=\"" + size + "\" height=\"" + size + "\" fill=\"#fff\"/>"), std::string::npos)
            << svg;

        // Read without std::regex, whose recursion overflows Windows' smaller stack on a long path.
        const std::string opening = "<path fill=\"#000\" d=\"";
        const size_t start = svg.find(opening);
        ASSERT_NE(start, std::string::npos) << svg;
        const size_t end = svg.find("\"/>", start + opening.size());
        ASSERT_NE(end, std::string::npos) << svg;
        const std::string d = svg.substr(start + opening.size(), end - start - opening.size());
        std::vector<bool> dark(static_cast<size_t>(side * side), false);
        size_t covered = 0;
        while (covered < d.size()) {
            int x = 0;
            int y = 0;
            int width = 0;
            int back = 0;
            int length = 0;
            ASSERT_EQ(std::sscanf(d.c_str() + covered, "M%d,%dh%dv1h-%dz%n", &x, &y, &width, &back, &length), 4)
                << "not a run at " << covered << " of " << d;
            ASSERT_GT(length, 0);
            covered += static_cast<size_t>(length);
            ASSERT_EQ(width, back);
            for (int i = x; i < x + width; ++i) {
                ASSERT_LT(i, side);
                ASSERT_LT(y, side);
                EXPECT_FALSE(dark[static_cast<size_t>(y * side + i)]) << "drawn twice: " << i << "," << y;
                dark[static_cast<size_t>(y * side + i)] = true;
            }
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                EXPECT_EQ(dark[static_cast<size_t>(y * side + x)],
                          code->Dark(x - QrCode::QuietZone, y - QrCode::QuietZone))
                    << "module " << x << "," << y;
            }
        }
    }
}

// /qr.svg is for the computer's own screen: a request from another device, or a relay without
// a LAN address, gets 404, as any unknown path; HEAD gives the length only. The code is the one
// of the relay's LAN address.
TEST(QrCodeSvgTest, ServedOnlyToThisComputer) {
    const std::string url = "http://192.168.1.20:35080/";
    const std::string svg = QrCodeSvg(*QrCode::Encode(url));
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        bool fromThisComputer;
        const char* lanUrl;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"this computer", "GET", "/qr.svg", true, url.c_str(), 200, svg.c_str()},
        {"a query is ignored", "GET", "/qr.svg?size=9", true, url.c_str(), 200, svg.c_str()},
        {"HEAD", "HEAD", "/qr.svg", true, url.c_str(), 200, ""},
        {"another device", "GET", "/qr.svg", false, url.c_str(), 404, "404 Not Found\n"},
        {"no LAN address", "GET", "/qr.svg", true, "", 404, "404 Not Found\n"},
        {"another method", "POST", "/qr.svg", true, url.c_str(), 405, "405 Method Not Allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequestHead request;
        request.method = c.method;
        request.target = c.target;
        request.fromThisComputer = c.fromThisComputer;
        RelayFacts facts;
        facts.lanUrl = c.lanUrl;
        const HttpReply reply = HandleHttpRequest(request, RelaySnapshot(), facts, "relay-box", "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.status == 200) {
            EXPECT_EQ(reply.contentType, "image/svg+xml");
            EXPECT_EQ(reply.contentLength, svg.size());
        }
    }
}

}  // namespace
