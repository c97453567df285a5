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
    void SetUp() override {
        RegisterComponentClasses();
        SetWindowSystem(&fake);
        app = std::make_unique<TApplication>("Kulifa2");
        Application->Initialize();
    }
    void TearDown() override {
        app.reset();
        MainForm = nullptr;
        AboutForm = nullptr;
        SetWindowSystem(nullptr);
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
