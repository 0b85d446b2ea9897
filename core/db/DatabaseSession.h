#pragma once

#include "ConnectionKeys.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TADOCommand;
class TADOConnection;

// A client's database connection and the work done with it, on a thread of
// its own: the client's thread only starts jobs and hears, by queued calls,
// that a job connected, what it reports on the way, and that it ended. One
// job at a time.
//
// A job that hangs (a server that takes the login and never answers) can be
// abandoned: the client is free at once, the next job gets a new thread and
// connection, and the abandoned one ends by itself, its reports dropped.
class TDatabaseSession : public QObject {
    Q_OBJECT
public:
    // Hands a call to the client's thread; from the work, any number of times.
    using TPost = std::function<void(std::function<void()>)>;
    using TWork = std::function<void(TADOConnection& Connection, TADOCommand& Command, const TPost& Post)>;

    struct TJob {
        // Connect afresh on this string, with what the user allowed it (a
        // driver library, keys), before the work; with Connect false the
        // work gets the connection as it is.
        bool Connect = true;
        QString ConnectionString;
        TConnectionAllowance Allowance;
        TWork Work;
        // What the work does, as a failure's box says it before where it
        // did it ("Cannot read the catalogue of" PostgreSQL at ...); empty
        // leaves the database's words alone.
        QString Step;
        // On the client's thread: the connection is open and the work begins.
        std::function<void()> OnConnected;
        // On the client's thread, last: what the job threw, or null.
        std::function<void(std::exception_ptr Failure)> OnDone;
    };

    explicit TDatabaseSession(QObject* Parent = nullptr);
    ~TDatabaseSession() override;
    TDatabaseSession(const TDatabaseSession&) = delete;
    TDatabaseSession& operator=(const TDatabaseSession&) = delete;

    // Starts a job; false (and nothing started) while one is going on.
    bool Start(TJob Job);
    bool Busy() const { return FBusy; }
    // Stops waiting for the job going on: its reports and its end are
    // dropped, and the next job runs on a new connection. A query of the
    // program's own that it runs is cancelled, so that its thread ends soon.
    void Abandon();
    // Cancels the query of the program's own that the job runs (a catalogue
    // read, a count), from the client's thread; the job sees it fail.
    void CancelQueries();
    // Closes the connection (on its thread), when no job is going on.
    void Close();

    // Whether an abandoned job still runs on its thread. The application
    // object waits for them as it goes (a while at most), since such a job
    // that wakes up while the process tears its libraries down would work
    // on freed memory; a program that must end at once ends without the
    // teardown when this is true.
    static bool AbandonedJobsRunning();

    // The connection the next job uses. Read it on the client's thread only
    // while no job is going on (the tests look at its state).
    TADOConnection* Connection() const;
    TADOCommand* Command() const;

private:
    struct TWorker;
    struct TSink;
    void NewWorker();

    std::shared_ptr<TSink> FSink;
    std::shared_ptr<TWorker> FWorker;
    quint64 FJobId = 0;
    bool FBusy = false;
};
