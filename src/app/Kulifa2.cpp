// Kulifa 2: a fly on the desktop that escapes the pointer.

#include <cstdio>

#include "app/AboutUnit.h"
#include "app/MainUnit.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    std::unique_ptr<platform::Backend> backend;
    try {
        backend = platform::CreateNativeBackend(argc, argv);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "Kulifa2: %s\n", e.what());
        return 1;
    }
    return TApplication::Main(*backend, "Kulifa2", [] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        Application->Run();
    });
}
