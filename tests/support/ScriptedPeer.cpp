/*
 * Plays the scripts on one worker thread, one connection at a time: run() accepts, play() goes
 * through the steps, and run() closes the descriptor however play() ended. The test's thread
 * follows along through the counters and the recorded bytes, which FMutex guards; each change of a
 * counter is announced on FCv. The destructor uses the same pair to cut pauses short before it
 * joins the thread.
 */
#include "support/ScriptedPeer.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, const std::string &host, uint16_t port)
    : FListener(host, port, "scripted peer"), FHost(host), FScripts(std::move(scripts))
{
    // Sized before the thread starts, one entry per script, so record() has a place for each
    // scripted connection.
    FReceived.resize(FScripts.size());
    FThread = std::thread(&ScriptedPeer::run, this);
}

std::vector<PeerScript> ScriptedPeer::httpReplies(const std::vector<std::string> &responses)
{
    std::vector<PeerScript> scripts;
    for (const auto &r : responses)
        scripts.push_back({PeerStep::readRequest(), PeerStep::send(r), PeerStep::close()});
    return scripts;
}

ScriptedPeer::~ScriptedPeer()
{
    {
        // The flag is set under the lock so that a pause cannot miss it between its check and its
        // sleep. The join comes last, when both the pause and the accept have been told to end.
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FCv.notify_all();
    FListener.Stop();
    FThread.join();
}

bool ScriptedPeer::waitFinished(size_t n, int timeoutMs)
{
    std::unique_lock lock(FMutex);
    // Connections beyond the scripts count as finished too.
    return FCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FFinished >= n; });
}

std::string ScriptedPeer::received(size_t i)
{
    std::lock_guard lock(FMutex);
    return i < FReceived.size() ? FReceived[i] : std::string();
}

size_t ScriptedPeer::accepted()
{
    std::lock_guard lock(FMutex);
    return FAccepted;
}

bool ScriptedPeer::noConnectionWithin(int ms)
{
    std::unique_lock lock(FMutex);
    // Counts from construction: a connection accepted before this call makes it return false at
    // once.
    return !FCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FAccepted > 0; });
}

void ScriptedPeer::record(size_t index, const char *data, size_t n)
{
    // Takes the lock itself, so play() must not hold it when calling.
    std::lock_guard lock(FMutex);
    if (index < FReceived.size())
        FReceived[index].append(data, n);
}

void ScriptedPeer::run()
{
    for (size_t index = 0;; ++index) {
        const int fd = FListener.Accept();
        if (fd < 0)
            return;
        {
            std::lock_guard lock(FMutex);
            ++FAccepted;
        }
        FCv.notify_all();
        if (index < FScripts.size())
            play(fd, FScripts[index], index);
        ::close(fd);
        {
            std::lock_guard lock(FMutex);
            // Counted after the close, so waitFinished() returns when the descriptor is gone and
            // its bytes are recorded.
            ++FFinished;
        }
        FCv.notify_all();
    }
}

void ScriptedPeer::play(int fd, const PeerScript &script, size_t index)
{
    char buf[65536];
    std::string request; // what ReadRequest has seen on this connection
    for (const auto &step : script) {
        switch (step.kind) {
        case PeerStep::Send: {
            size_t off = 0;
            while (off < step.data.size()) {
                // One send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has gone into an error here instead of a SIGPIPE that could end the test
                // program.
                const ssize_t n = ::send(fd, step.data.data() + off, step.data.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                off += static_cast<size_t>(n);
            }
            break;
        }
        case PeerStep::Pause:
        case PeerStep::Hold: {
            std::unique_lock lock(FMutex);
            // True means that the destructor has set FStopping, which drops the rest of the
            // script; running out the time gives false and goes on.
            if (FCv.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return FStopping; }))
                return;
            break;
        }
        case PeerStep::ReadRequest:
        case PeerStep::ReadHeader: {
            size_t headerEnd = std::string::npos;
            size_t want = std::string::npos;
            while (true) {
                if (headerEnd == std::string::npos) {
                    headerEnd = request.find("\r\n\r\n");
                    if (headerEnd != std::string::npos) {
                        headerEnd += 4;
                        want = headerEnd;
                        // For "POST / HTTP/1.1", "Content-Length: 5" and a blank line, the header
                        // ends at 38 and want becomes 43. The name is matched exactly, case
                        // included; without it, or for ReadHeader, want stays at the header's end.
                        const std::string head = request.substr(0, headerEnd);
                        const auto p = head.find("Content-Length: ");
                        if (p != std::string::npos && step.kind == PeerStep::ReadRequest)
                            want += std::stoul(head.substr(p + 16));
                    }
                }
                if (want != std::string::npos && request.size() >= want)
                    break;
                if (!waitReadable(fd, 10000))
                    return;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                request.append(buf, static_cast<size_t>(n));
                record(index, buf, static_cast<size_t>(n));
            }
            // Bytes past the request stay for the next read step: a body after ReadHeader, or a
            // second request sent along with the first.
            request.erase(0, want);
            break;
        }
        case PeerStep::ReadBytes: {
            // Bytes that a header read took past the blank line count first.
            size_t got = std::min(request.size(), step.count);
            // These bytes were recorded when they arrived, so they are not recorded again. With a
            // count of 10 and 4 left over, 6 more are read.
            request.erase(0, got);
            while (got < step.count && waitReadable(fd, 10000)) {
                const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, step.count - got), 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
                record(index, buf, static_cast<size_t>(n));
            }
            break;
        }
        case PeerStep::ReadUntilClosed:
        case PeerStep::Close: {
            // Ending our side first lets the client see the end of the reply. Its bytes are then
            // drained, because closing a socket with unread data sends a reset that can cost the
            // client the reply.
            if (step.kind == PeerStep::Close)
                ::shutdown(fd, SHUT_WR);
            const int limit = step.kind == PeerStep::Close ? 5000 : (step.ms ? step.ms : 10000);
            // One deadline for the whole step, so a client that keeps sending cannot prolong it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                if (!waitReadable(fd, static_cast<int>(left.count())))
                    continue;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                record(index, buf, static_cast<size_t>(n));
            }
            if (step.kind == PeerStep::Close)
                return;
            break;
        }
        case PeerStep::Reset: {
            // Lingering for zero seconds makes the close in run() send a reset instead of an
            // orderly end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        }
    }
    ::shutdown(fd, SHUT_WR);
}
