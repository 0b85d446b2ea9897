#include "CutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

struct CutProxy::TState {
    int TargetPort = 0;
    int Port = 0;
    int Listener = -1;
    int Wake[2] = {-1, -1};
    std::mutex Lock;
    QByteArray Marker;
    std::atomic<int> Turns{0};
    TWhen When = BeforeSending;
    bool Armed = false;
    int DownFor = 0;
    std::atomic<bool> Cut{false};
    std::atomic<bool> Ending{false};
    std::atomic<bool> Frozen{false};
    std::vector<int> Open; // every socket of a connection, for Down
    std::list<std::thread> Threads;
    std::thread Acceptor;

    // A port below the kernel's range for outgoing connections: while the
    // proxy is down, a client that tries its port again and again would
    // otherwise sooner or later be given that very port as its own and
    // connect to itself, and the proxy could not listen there again.
    void Listen()
    {
        for (int Try = 0; Try < 200; ++Try) {
            const int Wanted = Port ? Port : 20000 + int((unsigned(::getpid()) * 7919u + unsigned(Try) * 131u) % 10000u);
            Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int On = 1;
            ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
            sockaddr_in Address{};
            Address.sin_family = AF_INET;
            Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Address.sin_port = htons(uint16_t(Wanted));
            if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0
                && ::listen(Listener, 16) == 0) {
                Port = Wanted;
                return;
            }
            ::close(Listener);
            Listener = -1;
            if (Port)
                break;
        }
        throw std::runtime_error("the proxy cannot listen");
    }

    // Takes the cut for this packet where it is armed and the packet holds
    // the marker.
    bool TakeCut(const char* Data, ssize_t Size, TWhen& When)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (!Armed || Marker.isEmpty())
            return false;
        // The marker as a word of its own: "COMMIT" is not the end of
        // "SET autocommit=0".
        const QByteArray Text = QByteArray(Data, qsizetype(Size)).toUpper();
        const QByteArray Wanted = Marker.toUpper();
        bool Found = false;
        for (qsizetype At = Text.indexOf(Wanted); At >= 0 && !Found; At = Text.indexOf(Wanted, At + 1)) {
            const char Before = At > 0 ? Text[At - 1] : ' ';
            Found = !std::isalnum(static_cast<unsigned char>(Before)) && Before != '_';
        }
        if (!Found)
            return false;
        Armed = false;
        Cut = true;
        When = this->When;
        if (DownFor > 0) {
            // Down at once, with the packet's own connection: no client gets
            // in before the outage begins.
            GoDown();
            Threads.emplace_back([this, Wait = DownFor] {
                std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
                std::lock_guard<std::mutex> Guard(Lock);
                GoUp();
            });
        }
        return true;
    }

    // Under Lock.
    void GoDown()
    {
        if (Listener >= 0) {
            ::close(Listener);
            Listener = -1;
        }
        for (int Socket : Open)
            ::shutdown(Socket, SHUT_RDWR);
        Poke();
    }
    void GoUp()
    {
        if (Listener < 0 && !Ending)
            Listen();
        Poke();
    }

    static void CloseBoth(int Client, int Server)
    {
        ::shutdown(Client, SHUT_RDWR);
        ::shutdown(Server, SHUT_RDWR);
    }

    void Forward(int Client)
    {
        const int Server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Address.sin_port = htons(uint16_t(TargetPort));
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Open.push_back(Client);
            Open.push_back(Server);
        }
        if (::connect(Server, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) {
            bool CutAfterAnswer = false;
            bool ServerSpoke = true;
            std::vector<char> Buffer(1 << 16);
            for (;;) {
                pollfd Fds[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
                const int Ready = ::poll(Fds, 2, 50);
                if (Ready < 0)
                    break;
                if (Ready == 0 && !Frozen)
                    continue;
                if (Frozen) {
                    // Nothing is read, nothing passes, and the sockets stay.
                    while (Frozen && !Ending)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                }
                if (Fds[0].revents) {
                    const ssize_t Got = ::recv(Client, Buffer.data(), Buffer.size(), 0);
                    if (Got <= 0)
                        break;
                    if (ServerSpoke)
                        ++Turns;
                    ServerSpoke = false;
                    TWhen When = BeforeSending;
                    const bool Cutting = TakeCut(Buffer.data(), Got, When);
                    if (Cutting && When == Freeze) {
                        Frozen = true;
                        continue;
                    }
                    if (Cutting && When == BeforeSending)
                        break;
                    if (::send(Server, Buffer.data(), size_t(Got), MSG_NOSIGNAL) != Got)
                        break;
                    if (Cutting && When == AfterSending) {
                        // Long enough for the server to read the packet
                        // before the connection goes.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        break;
                    }
                    CutAfterAnswer = CutAfterAnswer || Cutting;
                }
                if (Fds[1].revents) {
                    const ssize_t Got = ::recv(Server, Buffer.data(), Buffer.size(), 0);
                    if (Got <= 0)
                        break;
                    ServerSpoke = true;
                    if (::send(Client, Buffer.data(), size_t(Got), MSG_NOSIGNAL) != Got)
                        break;
                    if (CutAfterAnswer)
                        break;
                }
            }
        }
        CloseBoth(Client, Server);
        std::lock_guard<std::mutex> Guard(Lock);
        Open.erase(std::remove_if(Open.begin(), Open.end(), [&](int S) { return S == Client || S == Server; }),
                   Open.end());
        ::close(Client);
        ::close(Server);
    }

    void Accept()
    {
        for (;;) {
            int Socket;
            {
                std::lock_guard<std::mutex> Guard(Lock);
                Socket = Listener;
            }
            pollfd Fds[2] = {{Wake[0], POLLIN, 0}, {Socket, short(Socket >= 0 ? POLLIN : 0), 0}};
            ::poll(Fds, Socket >= 0 ? 2 : 1, -1);
            if (Ending)
                return;
            if (Fds[0].revents) {
                char Byte;
                [[maybe_unused]] const ssize_t Read = ::read(Wake[0], &Byte, 1);
                continue;
            }
            if (Socket >= 0 && (Fds[1].revents & POLLIN)) {
                const int Client = ::accept(Socket, nullptr, nullptr);
                if (Client < 0)
                    continue;
                std::lock_guard<std::mutex> Guard(Lock);
                Threads.emplace_back([this, Client] { Forward(Client); });
            }
        }
    }

    void Poke() const
    {
        const char Byte = 0;
        [[maybe_unused]] const ssize_t Written = ::write(Wake[1], &Byte, 1);
    }
};

CutProxy::CutProxy(int TargetPort) : FState(std::make_shared<TState>())
{
    FState->TargetPort = TargetPort;
    if (::pipe(FState->Wake) != 0)
        throw std::runtime_error("the proxy cannot make its pipe");
    FState->Listen();
    FState->Acceptor = std::thread([State = FState.get()] { State->Accept(); });
}

CutProxy::~CutProxy()
{
    Thaw();
    Down();
    FState->Ending = true;
    FState->Poke();
    FState->Acceptor.join();
    std::list<std::thread> Threads;
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        Threads.swap(FState->Threads);
    }
    for (std::thread& Thread : Threads)
        Thread.join();
    ::close(FState->Wake[0]);
    ::close(FState->Wake[1]);
}

int CutProxy::Port() const
{
    return FState->Port;
}

void CutProxy::CutAt(const QByteArray& Marker, TWhen When)
{
    std::lock_guard<std::mutex> Guard(FState->Lock);
    FState->Marker = Marker;
    FState->When = When;
    FState->Armed = true;
    FState->Cut = false;
}

int CutProxy::Turns() const
{
    return FState->Turns.load();
}

bool CutProxy::Cut() const
{
    return FState->Cut;
}

void CutProxy::Down()
{
    std::lock_guard<std::mutex> Guard(FState->Lock);
    FState->GoDown();
}

void CutProxy::Up()
{
    std::lock_guard<std::mutex> Guard(FState->Lock);
    FState->GoUp();
}

void CutProxy::Thaw()
{
    FState->Frozen = false;
}

void CutProxy::DownAfterCut(int Milliseconds)
{
    std::lock_guard<std::mutex> Guard(FState->Lock);
    FState->DownFor = Milliseconds;
}
