#pragma once
// One capture: a worker thread that takes the IPv4 datagrams of one local interface,
// reassembles the game server's HTTP replies and keeps the first one that matches.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "text/string_list.h"

namespace tarnwick {

// The game server's address as the four source bytes of the IP header; 0 until learned.
// Only one capture thread exists at a time, and the owner joins it before the next starts.
extern uint32_t ServerAddr;
void InitSnifferUnit();

uint32_t SwapDWord(uint32_t value);

class TSnifferThread;

// Where a test or a benchmark looks into a capture's run, or takes a part of it over. The
// thread calls it but does not own it: it must outlive the thread, as an object declared
// before the thread does. All but Releasing run on the capture thread.
class ISnifferHooks {
public:
    virtual ~ISnifferHooks() = default;
    // In place of the run (the start-up, the receive loop and the shut-down): true when the
    // hook has done the run itself. Not called for a run stopped before it began.
    virtual bool RunInstead(TSnifferThread&) { return false; }
    // The start-up is over; ok is what it returned.
    virtual void Started(TSnifferThread&, bool /*ok*/) {}
    // A datagram of Len bytes lies in FBuffer: true when the hook has handled it, in place of
    // ProcessPacket.
    virtual bool Datagram(TSnifferThread&, uint16_t /*Len*/) { return false; }
    // On the owner's thread, as it releases the thread, before the run is stopped.
    virtual void Releasing(TSnifferThread&) {}
};

// Nothing derives from it: what the run calls is its own or the hooks', so releasing it never
// leaves the run calling into an object that is gone.
class TSnifferThread final {
public:
    TSnifferThread();  // created suspended
    ~TSnifferThread();  // stops the run and waits for its end
    TSnifferThread(const TSnifferThread&) = delete;
    TSnifferThread& operator=(const TSnifferThread&) = delete;

    // ---- thread control ------------------------------------------------------------
    // Starts the capture through the capture helper (the first capture on an interface starts
    // the helper), then the run: datagrams are received from the moment Resume returns.
    void Resume();
    void Terminate();          // stop request; also ends a blocked receive at once
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    void WaitFor();            // blocks until the run has ended (or returns at once if never resumed)
    int FinishedFd() const;    // readable once the run has ended: lets a caller wait without spinning

    ISnifferHooks* Hooks = nullptr;  // set before Resume; none in the program

    // ---- capture request (written before Resume) -----------------------------------
    std::string FInterfaceAddr;
    std::string FContentType;
    std::string FMarker;

    // ---- capture result (read after the run has ended) -----------------------------
    std::string FLog;
    std::string FResult;

    // ---- reply reassembly: one datagram of Len bytes lying in FBuffer -------------
    void ProcessPacket(uint16_t Len);
    uint8_t FBuffer[65536];

    // Reassembly state, the run's own while it runs; all empty, 0 or false when the object
    // is created.
    std::string FHeaderText;
    std::string FBody;
    std::unique_ptr<TStringList> FHeaders;
    bool FHeaderDone = false;
    uint32_t FNextSeq = 0;
    int32_t FMissCount = 0;

private:
    void Execute();
    bool Init();
    void DeInit(int errorCode);

    // The reply's framing, read once when its header block has ended; reset when a reply starts.
    int64_t FContentLength = INT64_MAX;  // none given: no body is ever that long
    bool FChunked = false;
    bool FGzip = false;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    // Platform state of the live capture lives behind this pointer (see sniffer_thread.cpp).
    struct Live;
    std::unique_ptr<Live> FLive;
    std::thread FThread;
};

}  // namespace tarnwick
