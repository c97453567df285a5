#pragma once
// The program's start-up, shared by the entry point and the test probes built from it: the
// window system, the classes the form reader may create, and the body run inside the
// application object. Returns the process's exit code.

#include <functional>
#include <string>

int RunProgram(int argc, char** argv, const std::string& exeName, const std::function<void()>& body);
