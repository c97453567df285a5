/*
 * Creates the native backend first, so that a failure is reported and returns 1 before any
 * application exists. The backend is owned here and outlives the application's run.
 */
#include "app/Program.h"

#include <memory>

#include "components/ComponentClasses.h"
#include "platform/Platform.h"
#include "ui/Application.h"

int RunProgram(int argc, char** argv, const std::string& exeName, const std::function<void()>& body) {
    std::unique_ptr<platform::Backend> backend;
    try {
        backend = platform::CreateNativeBackend(argc, argv);
    } catch (const platform::Error& e) {
        platform::ReportStartupFailure(exeName, e.what());
        return 1;
    }
    RegisterComponentClasses();
    return TApplication::Main(*backend, exeName, body);
}
