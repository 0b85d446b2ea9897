#include "DatabaseSession.h"

#include "ADODB.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Where the worker's reports go: the session while it exists. Reports wait
// in one queue, emptied by one queued call on the session's thread, so that
// a run that logs many lines costs one event per batch of them, not one per
// line. The worker posts under the lock, and the session's destructor clears
// the pointer under it, so that no report is posted to a session that is gone.
struct TDatabaseSession::TSink {
    std::mutex Lock;
    TDatabaseSession* Session = nullptr;
    std::vector<std::pair<quint64, std::function<void()>>> Pending;

    // Runs Call on the session's thread, if the job is still the session's.
    void Post(quint64 JobId, std::function<void()> Call)
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (!Session)
            return;
        const bool First = Pending.empty();
        Pending.emplace_back(JobId, std::move(Call));
        if (First) {
            TDatabaseSession* Target = Session;
            QMetaObject::invokeMethod(Target, [Target] { Target->FSink->Deliver(); }, Qt::QueuedConnection);
        }
    }

    // The job's end: the session is free again before OnDone runs, so that
    // OnDone may start the next job.
    void Done(quint64 JobId, std::function<void(std::exception_ptr)> OnDone, std::exception_ptr Failure)
    {
        TDatabaseSession* Target = nullptr;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Target = Session;
        }
        if (!Target)
            return;
        Post(JobId, [Target, OnDone = std::move(OnDone), Failure] {
            Target->FBusy = false;
            if (OnDone)
                OnDone(Failure);
        });
    }

    // On the session's thread: runs what waits, in order, skipping reports
    // of a job that is no longer the session's.
    void Deliver()
    {
        std::vector<std::pair<quint64, std::function<void()>>> Calls;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Calls.swap(Pending);
        }
        for (auto& [JobId, Call] : Calls)
            if (Session && Session->FBusy && Session->FJobId == JobId)
                Call();
    }
};

// A thread with its own connection, running what is queued for it in order.
// The connection is made and destroyed on the thread.
struct TDatabaseSession::TWorker {
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void(TADOConnection&, TADOCommand&)>> Queue;
    bool Quit = false;
    TADOConnection* Connection = nullptr; // set while the thread runs
    TADOCommand* Command = nullptr;

    static void Loop(const std::shared_ptr<TWorker>& Self)
    {
        TADOConnection Connection;
        TADOCommand Command;
        Command.SetConnection(&Connection);
        {
            const std::lock_guard<std::mutex> Guard(Self->Lock);
            Self->Connection = &Connection;
            Self->Command = &Command;
        }
        Self->Changed.notify_all();
        for (;;) {
            std::function<void(TADOConnection&, TADOCommand&)> Job;
            {
                std::unique_lock<std::mutex> Guard(Self->Lock);
                Self->Changed.wait(Guard, [&] { return Self->Quit || !Self->Queue.empty(); });
                if (Self->Queue.empty())
                    break;
                Job = std::move(Self->Queue.front());
                Self->Queue.pop_front();
            }
            Job(Connection, Command);
        }
        const std::lock_guard<std::mutex> Guard(Self->Lock);
        Self->Connection = nullptr;
        Self->Command = nullptr;
    }

    void Enqueue(std::function<void(TADOConnection&, TADOCommand&)> Job)
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Queue.push_back(std::move(Job));
        }
        Changed.notify_all();
    }

    // Ends the thread once what is queued has run.
    void Finish()
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Quit = true;
        }
        Changed.notify_all();
    }
};

TDatabaseSession::TDatabaseSession(QObject* Parent) : QObject(Parent), FSink(std::make_shared<TSink>())
{
    FSink->Session = this;
    NewWorker();
}

TDatabaseSession::~TDatabaseSession()
{
    {
        const std::lock_guard<std::mutex> Guard(FSink->Lock);
        FSink->Session = nullptr;
    }
    FWorker->Finish();
    // A job that hangs is left to end by itself; anything else is waited for.
    if (FBusy)
        FWorker->Thread.detach();
    else
        FWorker->Thread.join();
}

void TDatabaseSession::NewWorker()
{
    auto Worker = std::make_shared<TWorker>();
    Worker->Thread = std::thread([Worker] { TWorker::Loop(Worker); });
    std::unique_lock<std::mutex> Guard(Worker->Lock);
    Worker->Changed.wait(Guard, [&] { return Worker->Connection != nullptr; });
    FWorker = std::move(Worker);
}

bool TDatabaseSession::Start(TJob Job)
{
    if (FBusy)
        return false;
    FBusy = true;
    const quint64 Id = ++FJobId;
    std::shared_ptr<TSink> Sink = FSink;
    FWorker->Enqueue([Sink, Id, Job = std::move(Job)](TADOConnection& Connection, TADOCommand& Command) {
        const TPost Post = [Sink, Id](std::function<void()> Call) { Sink->Post(Id, std::move(Call)); };
        std::exception_ptr Failure;
        try {
            if (Job.Connect) {
                Connection.Close();
                Connection.SetConnectionString(Job.ConnectionString);
                Connection.SetAllowedDriverLibrary(Job.AllowedDriverLibrary);
                Connection.Open();
                if (Job.OnConnected)
                    Post(Job.OnConnected);
            }
            if (Job.Work)
                Job.Work(Connection, Command, Post);
        } catch (...) {
            Failure = std::current_exception();
        }
        Sink->Done(Id, Job.OnDone, Failure);
    });
    return true;
}

void TDatabaseSession::Abandon()
{
    if (!FBusy)
        return;
    FBusy = false;
    ++FJobId;
    FWorker->Finish();
    FWorker->Thread.detach();
    NewWorker();
}

void TDatabaseSession::Close()
{
    if (!FBusy)
        FWorker->Enqueue([](TADOConnection& Connection, TADOCommand&) { Connection.Close(); });
}

TADOConnection* TDatabaseSession::Connection() const
{
    return FWorker->Connection;
}

TADOCommand* TDatabaseSession::Command() const
{
    return FWorker->Command;
}
