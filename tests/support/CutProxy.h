#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

// A TCP proxy on 127.0.0.1 in front of a database server, which cuts a
// connection at a chosen point of the conversation: where the client sends a
// packet holding a marker as a word (a statement's text, "COMMIT"), before that packet
// reaches the server, after it did, or after the server's answer to it. Both
// sides are then closed, as when a network or a node goes away. Only the
// first such packet is cut; later connections pass untouched. Down refuses
// connections as a stopped server does, until Up.
class CutProxy {
public:
    // Freeze holds the packet and every byte after it, both ways and on
    // every connection, new ones included (they are taken, and nothing
    // answers): a server frozen with its kernel still keeping its sockets.
    enum TWhen { BeforeSending, AfterSending, AfterAnswer, Freeze };

    explicit CutProxy(int TargetPort);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int Port() const;
    // Arms the cut; an empty marker cuts nothing.
    void CutAt(const QByteArray& Marker, TWhen When);
    // After the armed cut, refuses connections for Milliseconds, then takes
    // them again: a primary that crashed and the time a failover takes.
    void DownAfterCut(int Milliseconds);
    // Ends a freeze: what was held is dropped, with its connections.
    void Thaw();
    // Whether the armed cut happened.
    bool Cut() const;
    // Closes every connection and refuses new ones; Up takes them again, on
    // the same port.
    void Down();
    void Up();
    // The client's turns since the proxy started: each time the client
    // sends after the server has spoken (or first on its connection), over
    // every connection. A client that sends several statements in one
    // message and reads their results takes one turn for them.
    int Turns() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
