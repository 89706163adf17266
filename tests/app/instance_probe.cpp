// A small program for the storage tests: it starts a headless application object (as a program
// built on the engine does), then reports its storage locations and installation identifier on
// standard output, one "key=value" line each. Started with "hold", it then keeps running (and
// holding its instance lock) until it is signalled, at most 60 seconds.

#include <cstdio>
#include <cstring>
#include <string>

#include "app/i_app.h"
#include "core/installation_id.h"
#include "core/storage_locations.h"
#include "core/timing.h"
#include "platform/file_handle.h"
#include "text/narrow_text.h"

namespace {

class ProbeApp : public Quibs::App::IApp {
public:
    ProbeApp() : IApp(u"probe") {}
    bool OnInit() override { return true; }
    void OnShutdown() override {}
    void OnUpdate(float) override {}
    void OnRender(Quibs::Graphics::Renderer*) override {}
};

void Report(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    ProbeApp app;
    app.Init();
    // The application's constructor has fetched the identifier: its file exists already.
    const Quibs::WideString idFile = Quibs::WritePath(u"fg34h256gw34h34hq.dat");
    Report("idfile_after_constructor", Quibs::Platform::IsExistingFile(idFile.Data()) ? "yes" : "no");
    Report("module", Quibs::NarrowText(Quibs::ModuleDirectory()));
    Report("instance", std::to_string(Quibs::InstanceNumber()));
    Report("writepath", Quibs::NarrowText(Quibs::WritePath(Quibs::WideString())));
    Report("cachepath", Quibs::NarrowText(Quibs::CachePath(u"cached.bin")));
    Report("id", Quibs::NarrowText(Quibs::InstallationId()));
    std::printf("end\n");
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
        for (int i = 0; i < 60000; ++i) {
            Quibs::SleepMilliseconds(1);
        }
    }
    return 0;
}
