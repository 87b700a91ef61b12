/*
 * Draws a transfer's progress on one line of standard error. Begin resets the count and starts a
 * clock and a repeating timer, Add only raises the count, and the timer's ticks redraw the line,
 * so drawing between Begin and Finish needs a running Qt event loop. Finish stops the timer, draws
 * the last state and ends the line. A disabled meter never starts its timer, which is what keeps
 * Finish silent too.
 */
#include "httpget/Meter.h"

#include <cstdio>
#include <string>

namespace
{

std::string humanSize(double bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The unit stops at TiB however large the value is. 1536 becomes "1.5 KiB", while 1023 stays
    // "1023 B".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// "\r" and a line of '#' as wide as the share received, then the share, as
// curl's -# draws it; without a known total, the bar stays empty.
std::string progressBar(int64_t received, int64_t total)
{
    constexpr int Width = 72;
    // A total of 0 counts as complete, which also avoids dividing by zero. 50 of 200 gives 0.25:
    // 18 marks, 54 blanks and "25.0%".
    const double share = total > 0    ? static_cast<double>(received) / static_cast<double>(total)
                         : total == 0 ? 1
                                      : 0;
    const int filled = static_cast<int>(share * Width);
    char figure[16];
    std::snprintf(figure, sizeof figure, " %5.1f%%", share * 100);
    std::string bar = "\r";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(Width - filled), ' ');
    bar += figure;
    return bar;
}

// "  left H:MM:SS" at the rate so far, or nothing while the total or the
// rate is unknown.
std::string timeLeft(int64_t received, int64_t total, double elapsedSeconds)
{
    // Tested before the rate, so an empty body shows 0:00:00 although nothing was received.
    if (total >= 0 && received >= total)
        return "  left 0:00:00";
    if (total < 0 || received <= 0 || elapsedSeconds <= 0)
        return {};
    const double rate = static_cast<double>(received) / elapsedSeconds;
    // 1000 of 4000 bytes in 2 seconds is 500 a second, so the 3000 left take 6 seconds.
    const auto left = static_cast<int64_t>(static_cast<double>(total - received) / rate);
    char text[48];
    std::snprintf(text, sizeof text, "  left %lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                  static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
    return text;
}

} // namespace

TMeter::TMeter(bool enabled) : FEnabled(enabled)
{
    FTimer.setInterval(100);
    // The lambda holds this; the connection ends with FTimer, a member, so it cannot outlive the
    // meter.
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Draw(); });
}

void TMeter::Begin(int64_t total)
{
    if (!FEnabled)
        return;
    FTotal = total;
    FReceived = 0;
    FClock.start();
    FTimer.start();
    Draw();
}

void TMeter::Finish()
{
    if (!FTimer.isActive())
        return;
    FTimer.stop();
    Draw();
    std::fputc('\n', stderr);
}

void TMeter::Draw()
{
    if (Bar) {
        std::fputs(progressBar(FReceived, FTotal).c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    const double elapsed = static_cast<double>(FClock.elapsed()) / 1000.0;
    std::string line = humanSize(static_cast<double>(FReceived));
    if (FTotal >= 0) {
        line += " of " + humanSize(static_cast<double>(FTotal));
        char share[16];
        std::snprintf(share, sizeof share, "  %3d%%",
                      FTotal > 0 ? static_cast<int>(100 * FReceived / FTotal) : 100);
        line += share;
    }
    char tail[64];
    const int secs = static_cast<int>(elapsed);
    std::snprintf(tail, sizeof tail, "  %s/s  %d:%02d:%02d",
                  humanSize(elapsed > 0 ? static_cast<double>(FReceived) / elapsed : 0).c_str(), secs / 3600,
                  secs / 60 % 60, secs % 60);
    line += tail;
    line += timeLeft(FReceived, FTotal, elapsed);
    // The width is taken before padding. After a line of 60 characters, one of 55 gets 5 blanks to
    // wipe the old tail, and 55 is remembered for the next.
    const size_t width = line.size();
    if (line.size() < FWidth)
        line.append(FWidth - line.size(), ' ');
    FWidth = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}
