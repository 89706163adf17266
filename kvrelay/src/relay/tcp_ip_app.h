#pragma once

#include "app/i_app.h"

// The relay's application object. It has nothing to draw and no per-pass work of its own; the
// relay needs one because the server's client announcements and the clients' own per-pass work
// (noticing a connection's end) are delivered through the application's pump.
//
// Construction makes it the process's current application (currentApp), headless, with an empty
// name and the default display settings. The input-event handlers keep their defaults (not
// handled).
//
// Thread rule: the thread that constructs it is the main thread (see Quibs::App::IApp).
class TcpIpApp : public Quibs::App::IApp {
public:
    TcpIpApp();
    ~TcpIpApp() override;

    // Always succeeds: there is nothing to start.
    bool OnInit() override;
    void OnShutdown() override;
    void OnUpdate(float frameSeconds) override;
    void OnRender(Quibs::Graphics::Renderer* renderer) override;
};
