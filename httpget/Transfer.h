// SPDX-License-Identifier: Apache-2.0
// One address of the run, from its checks to -w's text, tried again after
// a transient failure under --retry.
#pragma once

#include <memory>

struct TSettings;
class TNMHTTP;

// The connection that a transfer kept open, held between transfers for the
// next one to the same place. Made after the application object, which its
// socket's notifications need, and gone before it.
class TKeptConnection
{
public:
    TKeptConnection();
    ~TKeptConnection();
    TKeptConnection(const TKeptConnection &) = delete;
    TKeptConnection &operator=(const TKeptConnection &) = delete;

    // A bare client that only holds the socket; made when first needed.
    std::unique_ptr<TNMHTTP> Holder;
    // Its number in the run, as -v names it.
    int Number = 0;
};

// The exit code of the address in s.url; kept carries an open connection
// from one transfer to the next.
int transferWithRetries(const TSettings &s, TKeptConnection &kept);
