#pragma once
// The program's start-up on the fake backend, for tests of its forms: the application object,
// MainForm and, if asked for, AboutForm, created as the entry point creates them.

#include <gtest/gtest.h>

#include <memory>

#include "app/AboutUnit.h"
#include "app/MainUnit.h"
#include "components/ComponentClasses.h"
#include "platform/fake/FakeBackend.h"
#include "ui/WindowSystem.h"

class ProgramTest : public ::testing::Test {
public:
    void SetUp() override { StartProgram(); }
    void TearDown() override { EndProgram(); }

    // The program as each test of the fixture begins with it; fixtures add their forms.
    virtual void StartProgram() {
        RegisterComponentClasses();
        SetWindowSystem(&fake);
        app = std::make_unique<TApplication>("Kulifa2");
        Application->Initialize();
    }
    // Destroys the forms and the application object; harmless once done.
    void EndProgram() {
        app.reset();
        MainForm = nullptr;
        AboutForm = nullptr;
        SetWindowSystem(nullptr);
    }
    // Ends the program and starts it again on the same fake desktop, whose settings stay.
    void Restart() {
        EndProgram();
        StartProgram();
    }
    // Creates the forms; with show, also shows the fly as Run does before it waits for events.
    void CreateForms(bool withAbout, bool show) {
        Application->CreateForm(MainForm);
        if (withAbout) Application->CreateForm(AboutForm);
        if (show) MainForm->Show();
    }

    platform::FakeBackend fake;
    std::unique_ptr<TApplication> app;
};
