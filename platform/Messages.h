// SPDX-License-Identifier: Apache-2.0
// The thread's message loop, as the socket layer sees it: notification
// handles that receive (message, wParam, lParam), posted messages, window
// timers, the non-blocking pump and the blocking wait. It runs on Qt's event
// loop; a QCoreApplication (or QApplication) must exist on the calling thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace platform
{

class TNotifyWindow;          // defined in Messages.cpp
using HWND = TNotifyWindow *; // null = no window

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using TWndProc = std::function<LRESULT(unsigned Msg, WPARAM wParam, LPARAM lParam)>;

constexpr unsigned WM_ACTIVATEAPP = 0x001C;
constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_USER = 0x0400;

// A hidden notification handle; every message posted to it, and every tick of
// its timers (WM_TIMER, wParam = timer id), is handed to proc on this thread.
HWND AllocateHWnd(TWndProc proc);
// Messages still queued for a destroyed handle are dropped.
void DeallocateHWnd(HWND wnd);
// Owns one notification handle: deallocated with it, moved but never copied.
class TNotifyHandle
{
public:
    TNotifyHandle() = default;
    explicit TNotifyHandle(TWndProc proc) : FWnd(AllocateHWnd(std::move(proc))) {}
    ~TNotifyHandle() { DeallocateHWnd(FWnd); }
    TNotifyHandle(TNotifyHandle &&other) noexcept : FWnd(std::exchange(other.FWnd, nullptr)) {}
    TNotifyHandle &operator=(TNotifyHandle &&other) noexcept
    {
        if (this != &other) {
            DeallocateHWnd(FWnd);
            FWnd = std::exchange(other.FWnd, nullptr);
        }
        return *this;
    }
    TNotifyHandle(const TNotifyHandle &) = delete;
    TNotifyHandle &operator=(const TNotifyHandle &) = delete;

    HWND Get() const { return FWnd; }
    void Reset() { DeallocateHWnd(std::exchange(FWnd, nullptr)); }

private:
    HWND FWnd = nullptr;
};

// Handles, posting and timers belong to the UI thread: call them only there.
bool PostMessage(HWND wnd, unsigned Msg, WPARAM wParam, LPARAM lParam);
// Runs call on this thread at the next pump, in order with posted messages.
void postCallback(std::function<void()> call);
// Hands the message to the handle's procedure at once, as if it had been
// posted and dispatched; 0 when the handle is gone.
LRESULT SendMessage(HWND wnd, unsigned Msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(HWND wnd);
// A number that identifies a live handle for good (never reused); 0 when the
// handle does not exist.
uint64_t windowSerial(HWND wnd);
// Returns id, or 0 when the timer cannot be made.
unsigned SetTimer(HWND wnd, unsigned id, unsigned intervalMs);
bool KillTimer(HWND wnd, unsigned id);

// Dispatch what is pending and return without blocking.
void ProcessMessages();
// Block until at least one event (posted message, timer tick, socket
// readiness, user input) has been dispatched.
void WaitMessage();

// The application's exception handler: shows an exception that escaped a
// message handler. The program installs its display; the default writes the
// message to stderr.
using TExceptionHandler = std::function<void(const std::exception &)>;
void setApplicationExceptionHandler(TExceptionHandler handler);
void handleApplicationException(const std::exception &e);

} // namespace platform
