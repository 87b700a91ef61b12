#include "httpget/Meter.h"

#include <cstdio>

std::string progressBar(int64_t received, int64_t total)
{
    constexpr int Width = 72;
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

std::string timeLeft(int64_t received, int64_t total, double elapsedSeconds)
{
    if (total >= 0 && received >= total)
        return "  left 0:00:00";
    if (total < 0 || received <= 0 || elapsedSeconds <= 0)
        return {};
    const double rate = static_cast<double>(received) / elapsedSeconds;
    const auto left = static_cast<int64_t>(static_cast<double>(total - received) / rate);
    char text[48];
    std::snprintf(text, sizeof text, "  left %lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                  static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
    return text;
}
