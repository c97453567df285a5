// The program with one addition for the about card's end-to-end test: before the event loop
// starts, it opens the card modally over the fly COUNT times, printing a line before each
// opening and after each close.
//   kulifa_about_probe COUNT
#include <cstdio>
#include <cstdlib>

#include "app/AboutUnit.h"
#include "app/MainUnit.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    return RunProgram(argc, argv, "Kulifa2", [count] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        MainForm->Show();
        for (int i = 1; i <= count && !Application->Terminated(); ++i) {
            std::printf("open %d\n", i);
            std::fflush(stdout);
            AboutForm->ShowModal();
            std::printf("closed %d\n", i);
            std::fflush(stdout);
        }
        Application->Run();
    });
}
