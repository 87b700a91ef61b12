// SPDX-License-Identifier: Apache-2.0
// Failures show a QString as its text rather than as its code units.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
