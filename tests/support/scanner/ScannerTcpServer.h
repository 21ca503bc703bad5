#pragma once
// A simulated scanner on the network: listens on a loopback address and TCP port 9400 (the port
// the scanner backend always uses) and serves one connection at a time with a ScannerSimulator.
// Each test takes an address of its own in 127.0.0.0/8, so that tests can run side by side.
//
//   vftest::ScannerSimulator scanner;
//   vftest::ScannerTcpServer server(scanner);
//   ASSERT_TRUE(server.listening());
//   STCPDeviceInfo info(server.address().c_str(), server.port());

#include <cstdint>
#include <string>
#include <thread>

#include "ScannerSimulator.h"

namespace vftest {

class ScannerTcpServer {
public:
    static const uint16_t kScannerPort = 9400;

    // address "": a free one in 127.0.0.0/8 is chosen.
    explicit ScannerTcpServer(ScannerSimulator& scanner, const std::string& address = "",
                              uint16_t port = kScannerPort);
    ~ScannerTcpServer();
    ScannerTcpServer(const ScannerTcpServer&) = delete;
    ScannerTcpServer& operator=(const ScannerTcpServer&) = delete;

    bool listening() const { return m_listener >= 0; }
    const std::string& address() const { return m_address; }
    uint16_t port() const { return m_port; }
    // Ends the connection in progress and the server; the destructor calls it.
    void stop();

private:
    bool bindTo(const std::string& address, uint16_t port);
    void run();
    void serve(int fd);
    bool waitFor(int fd, short events, int ms);
    // Waits ms unless the server stops or the host ends the connection (false).
    bool waitWhileConnected(int fd, int ms);
    bool sendAll(int fd, const uint8_t* data, size_t size);
    // The reply's bytes and padding, paced as it asks; false when the connection or the server
    // ended first.
    bool sendReply(int fd, const SimulatorReply& reply);

    ScannerSimulator& m_scanner;
    std::string m_address;
    uint16_t m_port;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace vftest
