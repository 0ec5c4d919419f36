// The floor of keep-alive request rates on this machine: a server that does
// only what every HTTP server must (wait for a request with poll, receive
// it, send a fixed reply of the size of /api/status in one send, one thread
// per connection, TCP_NODELAY) and nothing else. bench/serving.sh loads it
// next to the agent so that the agent's figures can be read against what
// the kernel and the machine allow.
//   loopback_floor PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

const std::string REPLY_BODY =
    R"({"status":"ok","version":"0.0.0","paired":false,"origin":"http://bench.example",)"
    R"("printers_available":true,"data_dir_ok":true})";
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Access-Control-Allow-Origin: http://bench.example\r\nVary: Origin\r\n"
                          "Keep-Alive: timeout=5, max=100000\r\nContent-Length: " +
                          std::to_string(REPLY_BODY.size()) + "\r\n\r\n" + REPLY_BODY;

void serve(int fd) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) {
            break;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            pending.erase(0, end + 4);
            if (::send(fd, REPLY.data(), REPLY.size(), MSG_NOSIGNAL) < 0) {
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loopback_floor PORT\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("loopback_floor");
        return 1;
    }
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        std::thread(serve, fd).detach();
    }
}
