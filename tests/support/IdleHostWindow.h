// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/MainContentComponent.h"
#include "support/TestHome.h"
#include "ui/HostMainWindow.h"

#include <gtest/gtest.h>

namespace TestSupport
{
    /** A real main window in the test's HOME whose instrument-loading timer is stopped, for tests
        of the window, its title bar and its keyboard that need no instrument. */
    class IdleHostWindow : public testing::Test
    {
    protected:
        void SetUp() override
        {
            resetHome();
            window = std::make_unique<HostMainWindow>();
            window->stopTimer();
        }

        MainContentComponent& content() { return window->getContent(); }

        std::unique_ptr<HostMainWindow> window;
    };
}
