// SPDX-License-Identifier: Apache-2.0
// The progress meter on standard error.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <cstddef>
#include <cstdint>

// One line, redrawn at most ten times a second while a body arrives:
// received, of how much, the share, the rate and the time.
class TMeter
{
public:
    // A meter not enabled draws nothing.
    explicit TMeter(bool enabled);
    // A body begins; total is -1 when unknown.
    void Begin(int64_t total);
    void Add(size_t n) { FReceived += static_cast<int64_t>(n); }
    // The last figures and the end of the line.
    void Finish();
    // -#: a bar of '#' and the share in place of the figures.
    bool Bar = false;

private:
    void Draw();

    bool FEnabled;
    QTimer FTimer;
    QElapsedTimer FClock;
    int64_t FTotal = -1;
    int64_t FReceived = 0;
    size_t FWidth = 0;
};
