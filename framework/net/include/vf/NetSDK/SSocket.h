#pragma once
// A socket descriptor owned by one object, with millisecond waits, options, bind and connect.
// Every wait polls the one descriptor, so any descriptor number works.

#include <sys/socket.h>

#include <cstdint>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SNet.h"
#include "vf/NetSDK/SNetRes.h"
#include "vf/SConstByteRange.h"

namespace VelmoraFramework {
namespace NetSDK {

class SSocket {
public:
    SSocket();
    virtual ~SSocket();
    SSocket(const SSocket&) = delete;
    SSocket& operator=(const SSocket&) = delete;

    bool isOpened() const { return m_socket != -1; }

    SNetRes::E open(SNet::Family family);
    void close();
    // Closes the descriptor held before, then owns the given one.
    void attach(int socket);
    // Gives the descriptor away without closing it; -1 when none is held.
    int detach();

    static SNetRes::E TranslateError(int error);

    SNetRes::E canSend(uint32_t milliseconds);
    SNetRes::E canReceive(uint32_t milliseconds);
    // Waits, then one transfer of at most length bytes; never waits past the time-out.
    SNetRes::E sendData(const void* data, uint32_t length, uint32_t milliseconds, uint32_t& sent);
    // The pieces in order as one send (at most kMaxGatherPieces of them), so that a request made
    // of a header and a payload leaves in one segment; sent counts across the pieces.
    SNetRes::E sendDataGather(const SConstByteRange* pieces, uint32_t count, uint32_t milliseconds,
                              uint32_t& sent);
    static const uint32_t kMaxGatherPieces = 64;
    SNetRes::E receiveData(void* buffer, uint32_t length, uint32_t milliseconds, uint32_t& received);

    SNetRes::E getLocalEndpoint(SEndpoint& endpoint) const;
    SNetRes::E getRemoteEndpoint(SEndpoint& endpoint) const;

    SNetRes::E setNonBlockAlternate(bool on);
    SNetRes::E ioControl(int request, int& argument);
    SNetRes::E setBlocking(bool blocking);

    SNetRes::E setSockOptRaw(int level, int name, const void* value, uint32_t length);
    SNetRes::E setSockOpt(int level, int name, int value);
    SNetRes::E setReuseAddress(bool on);
    SNetRes::E setReusePort(bool on);
    SNetRes::E getSockOptRaw(int level, int name, void* buffer, uint32_t& length) const;
    SNetRes::E getSockOpt(int level, int name, int& value) const;
    SNetRes::E getReuseAddress(bool& on) const;
    SNetRes::E getReusePort(bool& on) const;
    SNetRes::E getSockError(int& error) const;

    SNetRes::E connectSocket(const SEndpoint& endpoint);
    SNetRes::E bindSocket(const SEndpoint& endpoint, bool reuse);
    SNetRes::E createSocket(SNet::Family family, int type, int protocol);

protected:
    virtual SNetRes::E doOpen(SNet::Family family) = 0;

    enum Direction { Sending, Receiving };
    // Waits for the direction, then makes one non-blocking attempt of the message, again after a
    // short pause while the attempt would block and time is left. A failed system call gives its translated
    // result with its error number in error, for the caller to log; waits log themselves.
    SNetRes::E exchange(Direction direction, msghdr& message, uint32_t milliseconds, uint32_t& count,
                        int& error);

    int m_socket;
};

// The calling thread's last system error number.
int SocketLastError();
// Closes the descriptor; the system call's result.
int SocketClose(int socket);
// Sets or clears O_NONBLOCK; the result of the writing fcntl (-1 on failure).
int SetNonBlockingAlternative(int socket, bool on);

}  // namespace NetSDK
}  // namespace VelmoraFramework
