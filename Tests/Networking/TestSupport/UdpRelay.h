#pragma once
// A UDP relay on 127.0.0.1 between a client and a server, standing for the
// network between them: it forwards every datagram, and on request holds
// each for a while, drops everything, or changes one byte of a datagram. It
// keeps what the client sent for inspection.
//
//   UdpRelay relay(serverPort);
//   client->Connect("127.0.0.1", relay.Port(), ...);
//   relay.SetCut(true);            // the server vanishes for the client

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class UdpRelay
{
public:
    // targetPort 0: a sink that forwards nothing.
    explicit UdpRelay(unsigned short targetPort);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    unsigned short Port() const { return m_ListenPort; }
    // Every datagram, both ways, waits this long before it goes on.
    void SetDelay(int milliseconds) { m_DelayMilliseconds = milliseconds; }
    // Drops everything, both ways, while set.
    void SetCut(bool cut) { m_Cut = cut; }
    // Sends each pair of datagrams from the client in the other order (a
    // lone one goes on after 20 ms).
    void SetSwapFromClient(bool swap) { m_Swap = swap; }
    // Flips every bit of the last byte of the next datagram from the client
    // that is at least minimumLength bytes long.
    void CorruptNextFromClient(size_t minimumLength);
    bool HasCorrupted() const { return m_Corrupted; }

    // Every datagram the client sent so far, as it arrived.
    std::vector<std::vector<uint8_t>> ClientDatagrams() const;
    size_t ClientDatagramCount() const;

private:
    struct Held
    {
        std::chrono::steady_clock::time_point release;
        bool toServer;
        std::vector<uint8_t> bytes;
    };
    void Run();
    void Forward(bool toServer, const std::vector<uint8_t>& bytes);

    int m_ClientSide = -1;  // where the client sends
    int m_ServerSide = -1;  // where the server's answers come
    unsigned short m_ListenPort = 0;
    unsigned short m_TargetPort = 0;
    std::atomic<bool> m_Running{true};
    std::atomic<int> m_DelayMilliseconds{0};
    std::atomic<bool> m_Cut{false};
    std::atomic<bool> m_Swap{false};
    std::atomic<bool> m_Corrupted{false};
    std::atomic<size_t> m_CorruptLength{0};
    mutable std::mutex m_Lock;
    std::vector<std::vector<uint8_t>> m_FromClient;
    bool m_HaveClient = false;
    uint32_t m_ClientAddress = 0;
    uint16_t m_ClientPort = 0;
    std::deque<Held> m_Held;
    std::vector<uint8_t> m_SwapHeld;
    std::chrono::steady_clock::time_point m_SwapRelease;
    std::thread m_Thread;
};
