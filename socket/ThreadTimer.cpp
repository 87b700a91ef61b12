// SPDX-License-Identifier: Apache-2.0
// TThreadTimer: WM_TIMER from the thread's message loop, through a hidden
// window of its own, for the socket component's time limit and the delay
// between the connects of a race.
#include "socket/Psock.h"

TThreadTimer::TThreadTimer(TComponent *AOwner) : TComponent(AOwner)
{
    WindowHandle =
        platform::TNotifyHandle([this](unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return WndProc(Msg, wParam, lParam);
        });
}

TThreadTimer::~TThreadTimer()
{
    FEnabled = false;
    try {
        UpdateTimer();
    } catch (...) {
        // Killing a timer raises nothing.
    }
}

void TThreadTimer::SetEnabled(bool value)
{
    if (value != FEnabled) {
        FEnabled = value;
        UpdateTimer();
    }
}

void TThreadTimer::SetInterval(uint32_t value)
{
    if (value != FInterval) {
        FInterval = value;
        UpdateTimer();
    }
}

void TThreadTimer::SetOnTimer(TNotifyEvent value)
{
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TThreadTimer::Timer()
{
    if (FOnTimer)
        FOnTimer(this);
}

void TThreadTimer::UpdateTimer()
{
    platform::KillTimer(WindowHandle.Get(), 1);
    if (FInterval != 0 && FEnabled && FOnTimer)
        if (platform::SetTimer(WindowHandle.Get(), 1, FInterval) == 0)
            throw Exception("No Timer");
}

platform::LRESULT TThreadTimer::WndProc(unsigned Msg, platform::WPARAM, platform::LPARAM)
{
    if (Msg == platform::WM_TIMER) {
        try {
            Timer();
        } catch (const std::exception &e) {
            platform::handleApplicationException(e);
        }
    }
    return 0;
}
