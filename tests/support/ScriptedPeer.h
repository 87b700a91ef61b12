// SPDX-License-Identifier: Apache-2.0
// A small TCP server on 127.0.0.1 (port chosen by the system) that plays a
// script for each connection it accepts, on a worker thread, and records the
// bytes it received, so a test can compare a request byte for byte.
#pragma once

#include "support/LoopbackListener.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerStep {
    enum Kind {
        Send,            // send data
        Pause,           // sleep ms (still recording nothing)
        ReadRequest,     // read up to the blank line, then Content-Length bytes
        ReadBytes,       // read exactly count bytes (or until the client closes)
        ReadUntilClosed, // read until the client closes (bounded by ms, default 10 s)
        Close,           // shut down our side, read until the client closes, close
        Reset,           // close at once with a reset (linger 0)
        Hold,            // keep the connection open without reading for ms
        ReadHeader       // read up to the blank line only: a body waits for what follows
    };
    Kind kind;
    std::string data;
    int ms = 0;
    size_t count = 0;

    static PeerStep send(std::string bytes) { return {Send, std::move(bytes), 0, 0}; }
    static PeerStep pause(int ms) { return {Pause, {}, ms, 0}; }
    static PeerStep readRequest() { return {ReadRequest, {}, 0, 0}; }
    static PeerStep readHeader() { return {ReadHeader, {}, 0, 0}; }
    static PeerStep readBytes(size_t n) { return {ReadBytes, {}, 0, n}; }
    static PeerStep readUntilClosed(int ms = 10000) { return {ReadUntilClosed, {}, ms, 0}; }
    static PeerStep close() { return {Close, {}, 0, 0}; }
    static PeerStep reset() { return {Reset, {}, 0, 0}; }
    static PeerStep hold(int ms) { return {Hold, {}, ms, 0}; }
};
using PeerScript = std::vector<PeerStep>;

class ScriptedPeer
{
public:
    // Each accepted connection plays the next script; a connection beyond the
    // scripts is closed at once. The connection is closed gracefully when its
    // script ends without Close or Reset.
    // host: the loopback address to listen on, "127.0.0.1" or "::1"; port 0
    // lets the system choose.
    explicit ScriptedPeer(std::vector<PeerScript> scripts, const std::string &host = "127.0.0.1",
                          uint16_t port = 0);
    // An HTTP peer: each response is sent after reading one request, then the
    // connection is closed.
    static std::vector<PeerScript> httpReplies(const std::vector<std::string> &responses);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    uint16_t port() const { return FListener.Port(); }
    std::string address() const
    {
        return (FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost) + ":" +
               std::to_string(port());
    }
    // Waits (bounded) until `n` connections have finished their scripts.
    bool waitFinished(size_t n, int timeoutMs = 10000);
    // Bytes received on connection i (0-based), as recorded so far.
    std::string received(size_t i = 0);
    // Connections accepted so far, counted when they are accepted (a script
    // still playing counts).
    size_t accepted();
    // True when no connection arrives within `ms`: a client that wrongly
    // connects late still shows up inside so wide a margin.
    bool noConnectionWithin(int ms = 1500);

private:
    void run();
    void play(int fd, const PeerScript &script, size_t index);
    void record(size_t index, const char *data, size_t n);

    TLoopbackListener FListener;
    std::string FHost;
    std::vector<PeerScript> FScripts;
    std::mutex FMutex;
    std::condition_variable FCv;
    std::vector<std::string> FReceived;
    size_t FAccepted = 0;
    size_t FFinished = 0;
    bool FStopping = false; // set by the destructor: pauses and holds end early
    std::thread FThread;
};
