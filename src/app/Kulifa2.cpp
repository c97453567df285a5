// Kulifa 2: a fly on the desktop that escapes the pointer.

#include "app/AboutUnit.h"
#include "app/MainUnit.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv, "Kulifa2", [] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        Application->Run();
    });
}
