#pragma once
// The kernel programs of the helper's capture. The kernel runs them on every datagram of the
// interface, so what a capture does not want costs neither the helper nor the program
// anything; and a capture the kernel filters for no one is never opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::capture_channel {

// What a capture passes on: IPv4 TCP, which is all the program reads; once the game server is
// known (its address as the four bytes of the IP header; 0 while not), only TCP from it.
inline std::string AcceptExpression(uint32_t server) {
    if (server == 0) return "ip and tcp";
    in_addr a{};
    a.s_addr = server;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string("ip and tcp and src host ") + text;
}

// The kernel's form of a classic BPF program (struct sock_fprog); its instructions are laid
// out as libpcap's.
struct TKernelProgram {
    unsigned short len;
    bpf_insn* filter;
};

// The program attached to the capture's socket, as libpcap adjusted it to the link type; empty
// when none is.
inline std::vector<bpf_insn> AttachedProgram(int fd) {
    socklen_t n = 0;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &n) != 0 || n == 0) return {};
    std::vector<bpf_insn> prog(n);
    socklen_t got = n;
    if (getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, prog.data(), &got) != 0 || got != n) return {};
    return prog;
}

inline bool Attach(int fd, std::vector<bpf_insn>& prog) {
    TKernelProgram k{static_cast<unsigned short>(prog.size()), prog.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &k, sizeof k) == 0;
}

// Has libpcap compile the expression and attach it to the capture's socket, and gives back the
// program as the kernel holds it, to be attached again with Attach. Empty when the expression
// cannot be compiled or the kernel would not take the program: libpcap then quietly filters
// in user space, after the kernel has handed it every datagram of the interface. Whoever gets
// nothing back must not let the capture pass anything.
inline std::vector<bpf_insn> KernelProgram(pcap_t* p, const std::string& expression) {
    bpf_program prog{};
    if (pcap_compile(p, &prog, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) return {};
    const bool set = pcap_setfilter(p, &prog) == 0;
    pcap_freecode(&prog);
    return set ? AttachedProgram(pcap_fileno(p)) : std::vector<bpf_insn>{};
}

}  // namespace tarnwick::capture_channel
