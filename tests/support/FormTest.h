// SPDX-License-Identifier: Apache-2.0
// The main window for one test, made as the program makes it: recorded as
// Form1 and as the application's main window, and shown; the state the
// window reads starts as at program start. Gone again after the test.
#pragma once

#include "app/Application.h"
#include "app/Vellumo.h"

#include <gtest/gtest.h>

#include <memory>

class FormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ViewMode = 0;
        Application().Terminated = false;
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        Application().MainForm = form.get();
        form->show();
    }
    void TearDown() override
    {
        Application().MainForm = nullptr;
        form.reset();
        Application().Terminated = false;
    }

    std::unique_ptr<TForm1> form;
};
