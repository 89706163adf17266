#pragma once

#include <cstdint>

#include "text/wide_string.h"

class IParser;

// The relay's transport as its parser sees it: something that drives a parser and sends bytes
// to every connected dashboard client. The relay connection implements it.
//
// Thread rule: all operations are called on the main thread.
class IConnection {
public:
    virtual ~IConnection() = default;

    // Drives the parser until its loop ends: Begin once, then per pass Parse with the bytes that
    // arrived and, while a client is connected, Poll. Returns when the loop ends.
    virtual void Run(IParser& parser) = 0;

    // Sends the text as 8-bit characters (the low byte of each unit) to every connected client;
    // with echo, also shows what was sent on the console. Returns whether any bytes went out.
    virtual bool SendText(const Quibs::WideString& text, bool echo) = 0;

    // Sends length bytes to every connected client. Returns true when at least one byte went
    // out; false with no clients or when no client took the bytes.
    virtual bool Send(const uint8_t* data, int32_t length) = 0;

    // True while at least one client is connected.
    virtual bool HasClients() = 0;
};
