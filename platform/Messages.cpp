// SPDX-License-Identifier: Apache-2.0
// The message loop on Qt's event loop. A notification handle is a QObject on
// the UI thread whose window timers are its QObject timers. Posted messages
// wait in a queue of our own, which the pumps empty first (as Windows hands
// out posted messages before timer messages) and a zero-interval timer
// empties when Qt's own loop is the pump. Posting therefore costs no wake-up
// write: a socket transfer posts a read notification for every block.
#include "platform/Messages.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace platform
{

namespace
{

// Live handles and their serials. A serial is never reused, so a handle that
// was destroyed is not mistaken for a new one allocated at the same address.
std::unordered_map<TNotifyWindow *, uint64_t> &liveWindows()
{
    static std::unordered_map<TNotifyWindow *, uint64_t> windows;
    return windows;
}
uint64_t nextSerial = 1;

TExceptionHandler &exceptionHandler()
{
    static TExceptionHandler handler;
    return handler;
}

} // namespace

class TNotifyWindow : public QObject
{
public:
    explicit TNotifyWindow(TWndProc proc) : FProc(std::move(proc)) {}

    // The procedure may destroy this handle (a handler that frees its
    // component): the object then outlives the call and is deleted when the
    // outermost dispatch returns. Nothing may touch it after dispatch.
    LRESULT dispatch(unsigned msg, WPARAM wParam, LPARAM lParam)
    {
        ++FBusy;
        LRESULT result = 0;
        try {
            if (FProc && !FDead)
                result = FProc(msg, wParam, lParam);
        } catch (const std::exception &e) {
            handleApplicationException(e);
        } catch (...) {
            handleApplicationException(std::runtime_error("Unknown exception"));
        }
        --FBusy;
        if (FDead && FBusy == 0)
            delete this;
        return result;
    }

    // Returns true when the handle was released and must be deleted now.
    bool release()
    {
        FDead = true;
        for (const auto &[id, qtId] : FTimers)
            killTimer(qtId);
        FTimers.clear();
        return FBusy == 0;
    }

    bool setTimer(unsigned id, unsigned intervalMs)
    {
        killTimerId(id);
        // Precise: a window timer never fires before its interval has passed.
        const int qtId =
            startTimer(static_cast<int>(std::min<unsigned>(intervalMs, INT32_MAX)), Qt::PreciseTimer);
        if (qtId == 0)
            return false;
        FTimers[id] = qtId;
        return true;
    }

    bool killTimerId(unsigned id)
    {
        const auto it = FTimers.find(id);
        if (it == FTimers.end())
            return false;
        killTimer(it->second);
        FTimers.erase(it);
        return true;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Timer) {
            const int qtId = static_cast<QTimerEvent *>(e)->timerId();
            for (const auto &[id, tid] : FTimers) {
                if (tid == qtId) {
                    dispatch(WM_TIMER, id, 0);
                    break;
                }
            }
            return true;
        }
        return QObject::event(e);
    }

private:
    TWndProc FProc;
    std::map<unsigned, int> FTimers; // our id -> Qt's id
    int FBusy = 0;
    bool FDead = false;
};

namespace
{

struct TPosted {
    HWND Wnd = nullptr;
    uint64_t Serial = 0;
    unsigned Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    std::function<void()> Call;
};

std::deque<TPosted> posted;

void dispatchPosted(TPosted &p)
{
    if (p.Call) {
        try {
            p.Call();
        } catch (const std::exception &e) {
            handleApplicationException(e);
        }
        return;
    }
    // A message for a handle destroyed since it was posted is dropped.
    if (windowSerial(p.Wnd) == p.Serial)
        p.Wnd->dispatch(p.Msg, p.WParam, p.LParam);
}

bool drainPosted();

// Empties the queue when the pump is Qt's own loop rather than ours.
class TPostedKick : public QObject
{
public:
    using QObject::QObject;
    void arm()
    {
        if (!FTimer.isActive())
            FTimer.start(0, this);
    }
    void disarm() { FTimer.stop(); }

protected:
    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() != FTimer.timerId())
            return QObject::timerEvent(e);
        FTimer.stop();
        drainPosted();
        if (!posted.empty())
            arm();
    }

private:
    QBasicTimer FTimer;
};

QPointer<TPostedKick> &kick()
{
    static QPointer<TPostedKick> k;
    return k;
}

// Dispatches at most the messages queued now: a handler that posts again
// cannot keep a non-blocking pump from returning. Handlers may pump too,
// so each message leaves the queue before it is dispatched.
bool drainPosted()
{
    size_t count = posted.size();
    const bool any = count != 0;
    while (count-- != 0 && !posted.empty()) {
        TPosted p = std::move(posted.front());
        posted.pop_front();
        dispatchPosted(p);
    }
    if (posted.empty() && kick())
        kick()->disarm();
    return any;
}

void enqueue(TPosted p)
{
    posted.push_back(std::move(p));
    if (!kick() && QCoreApplication::instance())
        kick() = new TPostedKick(QCoreApplication::instance()); // owned by the application
    if (kick())
        kick()->arm();
}

} // namespace

HWND AllocateHWnd(TWndProc proc)
{
    auto wnd = std::make_unique<TNotifyWindow>(std::move(proc));
    liveWindows()[wnd.get()] = nextSerial++;
    return wnd.release();
}

void DeallocateHWnd(HWND wnd)
{
    if (!wnd || liveWindows().erase(wnd) == 0)
        return;
    // Deleting the QObject also drops the events still queued for it.
    if (wnd->release())
        delete wnd;
}

bool IsWindow(HWND wnd)
{
    return wnd && liveWindows().count(wnd) != 0;
}

uint64_t windowSerial(HWND wnd)
{
    const auto it = liveWindows().find(wnd);
    return it == liveWindows().end() ? 0 : it->second;
}

bool PostMessage(HWND wnd, unsigned Msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(wnd))
        return false;
    enqueue(TPosted{wnd, windowSerial(wnd), Msg, wParam, lParam, {}});
    return true;
}

void postCallback(std::function<void()> call)
{
    enqueue(TPosted{nullptr, 0, 0, 0, 0, std::move(call)});
}

LRESULT SendMessage(HWND wnd, unsigned Msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(wnd))
        return 0;
    return wnd->dispatch(Msg, wParam, lParam);
}

unsigned SetTimer(HWND wnd, unsigned id, unsigned intervalMs)
{
    if (!IsWindow(wnd) || !QCoreApplication::instance())
        return 0;
    return wnd->setTimer(id, intervalMs) ? id : 0;
}

bool KillTimer(HWND wnd, unsigned id)
{
    return IsWindow(wnd) && wnd->killTimerId(id);
}

void ProcessMessages()
{
    drainPosted();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitMessage()
{
    // Posted messages count as what the wait was for.
    if (drainPosted())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void setApplicationExceptionHandler(TExceptionHandler handler)
{
    exceptionHandler() = std::move(handler);
}

void handleApplicationException(const std::exception &e)
{
    if (exceptionHandler()) {
        try {
            exceptionHandler()(e);
        } catch (...) {
            // The display itself failed; nothing is left to tell.
        }
        return;
    }
    std::fprintf(stderr, "%s\n", e.what());
}

} // namespace platform
