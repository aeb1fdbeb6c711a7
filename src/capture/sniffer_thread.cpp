// Placeholder until the live capture thread lands: a thread object that never captures.
// Resume finishes at once with an empty result; the reassembly can be driven directly.
#include "capture/sniffer_thread.h"

namespace tarnwick {

struct TSnifferThread::Live {};

TSnifferThread::TSnifferThread() = default;
TSnifferThread::~TSnifferThread() = default;

void TSnifferThread::Resume() { FFinished.store(true, std::memory_order_release); }
void TSnifferThread::Terminate() { FTerminated.store(true, std::memory_order_release); }
void TSnifferThread::WaitFor() {}
int TSnifferThread::FinishedFd() const { return -1; }
void TSnifferThread::Execute() {}
bool TSnifferThread::Init() { return false; }
void TSnifferThread::DeInit(int) {}

}  // namespace tarnwick
