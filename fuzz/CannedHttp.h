// SPDX-License-Identifier: Apache-2.0
// An HTTP client whose every connection is answered from memory: Connect puts
// one end of a local socket pair in place of the component's socket, with the
// canned reply already waiting in it, so a fuzz input costs no network round
// trip and no server.
#pragma once

#include "http/NMHttp.h"

#include <functional>
#include <string>

class CannedHttp : public TNMHTTP
{
public:
    explicit CannedHttp(TComponent *AOwner);
    ~CannedHttp() override;

    void Connect() override;

    // The bytes the server sends on every connection; it closes after them.
    std::string Reply;
    // Called at the start of every Connect; may throw to end the transaction.
    std::function<void()> BeforeConnect;
    // What the component sent on the previous connection.
    std::string LastRequest() const;

private:
    void DropPeer();

    int FPeer = -1;
};

// The process-wide core application the socket layer's waits need.
void EnsureCoreApplication();
