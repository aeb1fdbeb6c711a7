#pragma once
// A small HTTP/1.1 server and client on 127.0.0.1 for the live capture tests.

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/sniffer_thread.h"

namespace tarnwick::test {

// Serves every connection the same way: reads the request head, sends each piece of the
// script as a segment of its own, then closes the connection.
class TLoopbackServer {
public:
    explicit TLoopbackServer(std::vector<std::string> script);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    uint16_t Port() const { return FPort; }

private:
    void Serve();

    std::vector<std::string> FScript;
    int FListenFd = -1;
    int FStopFd = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};

// A connected pair of TCP sockets on loopback, the server's end on serverAddr (127.0.0.1
// unless another of 127.0.0.0/8 is named) with TCP_NODELAY: a reply written to Server leaves
// at once, with no request to wait for.
struct TConnection {
    explicit TConnection(const char* serverAddr = "127.0.0.1");
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    void Reply(const std::string& data);  // writes it from the server's end
    void DrainClient();                   // reads whatever reached the client's end
    int Server = -1, Client = -1;
};

// A whole reply of the Content-Type with a Content-Length.
std::string Reply(const std::string& contentType, const std::string& body);

// Runs `body` on a thread of its own in a private network namespace (IsolateLoopback), so
// that no other test's traffic reaches its captures, and the capture helper it starts stays
// there. Returns what body returned ("" when all went well), or why it could not run.
std::string RunIsolated(std::function<std::string()> body, int timeoutSeconds = 60);

// Sends one GET to the server and reads the reply until the server closes.
std::string Fetch(uint16_t port);

// A gzip member of the text, as a server with gzip content encoding sends it.
std::string Gzip(const std::string& text);

// A text no other test (or run) uses, to keep parallel captures on loopback apart.
std::string UniqueToken();

// The number of descriptors this process holds open.
int OpenDescriptors();

// Moves the calling thread into a network namespace of its own with its loopback up: 127.0.0.1
// on an interface that carries nothing. Threads it starts later are in that namespace too.
bool IsolateLoopback();

// A copy of the capture helper that was built, in a folder of its own that anyone may enter,
// removed with the object. A newly written file holds no capability and belongs to whoever
// runs the test, whatever the set-up gave the built helper. Path() is empty when it could not
// be made.
class THelperCopy {
public:
    THelperCopy();
    ~THelperCopy();
    THelperCopy(const THelperCopy&) = delete;
    THelperCopy& operator=(const THelperCopy&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FDir, FPath;
};

// True when this process may open a live capture; otherwise the reason to skip.
bool MayCapture(std::string& whyNot);

// A capture thread that says when its start-up is done, so a test sends its traffic only
// once the capture sees it, and which clock counts its thread's processor time. A test's own
// hooks (`also`) see the run too; declared before this object, they outlive its thread.
class TWatchedSniffer {
public:
    explicit TWatchedSniffer(ISnifferHooks* also = nullptr);
    TWatchedSniffer(const TWatchedSniffer&) = delete;
    TWatchedSniffer& operator=(const TWatchedSniffer&) = delete;

    std::atomic<bool> Ready{false};
    std::atomic<int> InitCalls{0};
    clockid_t CpuClock{};  // set on the capture thread before Ready

private:
    // Declared before the thread, so that they outlive its run.
    struct TWatch final : ISnifferHooks {
        TWatchedSniffer& Owner;
        ISnifferHooks* Also;
        TWatch(TWatchedSniffer& owner, ISnifferHooks* also) : Owner(owner), Also(also) {}
        bool RunInstead(TSnifferThread& t) override { return Also && Also->RunInstead(t); }
        void Started(TSnifferThread& t, bool ok) override;
        bool Datagram(TSnifferThread& t, uint16_t Len) override { return Also && Also->Datagram(t, Len); }
        void Releasing(TSnifferThread& t) override {
            if (Also) Also->Releasing(t);
        }
    } FWatch;
    TSnifferThread FThread;

public:
    std::string& FInterfaceAddr = FThread.FInterfaceAddr;
    std::string& FContentType = FThread.FContentType;
    std::string& FMarker = FThread.FMarker;
    std::string& FLog = FThread.FLog;
    std::string& FResult = FThread.FResult;

    void Resume() { FThread.Resume(); }
    void Terminate() { FThread.Terminate(); }
    bool Terminated() const { return FThread.Terminated(); }
    bool Finished() const { return FThread.Finished(); }
    void WaitFor() { FThread.WaitFor(); }
    int FinishedFd() const { return FThread.FinishedFd(); }
    operator TSnifferThread&() { return FThread; }
    operator const TSnifferThread&() const { return FThread; }
};

// Waits up to timeoutMs for the sniffer's finished descriptor; true when it became readable.
bool WaitFinished(const TSnifferThread& sniffer, int timeoutMs);
// Waits up to timeoutMs for Ready.
bool WaitReady(const TWatchedSniffer& sniffer, int timeoutMs);

}  // namespace tarnwick::test
