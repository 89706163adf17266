/*
 * Supplies application hooks that do nothing, with OnInit reporting success so startup can
 * proceed.
 */
#include "relay/tcp_ip_app.h"

TcpIpApp::TcpIpApp() : IApp(Quibs::WideString(), nullptr) {}

TcpIpApp::~TcpIpApp() = default;

bool TcpIpApp::OnInit() { return true; }

void TcpIpApp::OnShutdown() {}

void TcpIpApp::OnUpdate(float) {}

void TcpIpApp::OnRender(Quibs::Graphics::Renderer*) {}
