// The main window's run: its checks and confirmation, the run on the
// session's thread with its log and progress, Stop, Preview and the log's
// file.
#include "Main.h"
#include "MainInternal.h"
#include "ui_Main.h"

#include "ADODB.h"
#include "ADODialogs.h"
#include "BatchPlan.h"
#include "BatchPreview.h"
#include "PlanGraph.h"
#include "BatchRun.h"
#include "DatabaseSession.h"
#include "ErrorBox.h"
#include "ModalDialog.h"
#include "Exceptions.h"
#include "EventLog.h"
#include "PreparedRun.h"
#include "Project.h"
#include "Reconnect.h"
#include "RunOptions.h"
#include "Template.h"

#include <QApplication>
#include <QFileDialog>
#include <QSaveFile>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

// The run's details for its confirmation: how many tables, where, and
// whether in one transaction. Never the connection string.
QString RunDetails(const TADOConnection& Connection, int Count, bool UseTransaction)
{
    QString Where = Connection.DbmsName();
    if (Where.isEmpty())
        Where = QStringLiteral("the database");
    const QString Database = Connection.DatabaseName();
    if (!Database.isEmpty())
        Where += QStringLiteral(" database \"%1\"").arg(Database);
    const QString Server = Connection.ServerName();
    if (!Server.isEmpty() && Server != Database)
        Where += QStringLiteral(" on %1").arg(Server);
    QString Details = QStringLiteral("%1 %2 in %3, %4.")
                          .arg(Count)
                          .arg(Count == 1 ? QStringLiteral("table") : QStringLiteral("tables"))
                          .arg(Where)
                          .arg(UseTransaction ? QStringLiteral("in one transaction, rolled back at the first failure")
                                              : QStringLiteral("without a transaction: each statement stays done"));
    if (!Connection.DriverLibrary().isEmpty())
        Details += QStringLiteral("\nThe driver is the library %1, loaded by its path.").arg(Connection.DriverLibrary());
    return Details;
}

} // namespace

void TfrmMain::BatchExecuteClick()
{
    btnRunClick();
}

// Run: the checks that need no database here, the rest on the session's
// thread (connecting, the template against the database, what the
// catalogue says would go wrong), then the confirmation, then the run.
TRunOptions TfrmMain::RunOptions() const
{
    TRunOptions Options = TRunOptions::FromProject(*FProject);
    // "Run batch?" names what the run changes outside the list; OK is the
    // user's consent.
    Options.ConfirmsUnlisted = true;
    // The log shows each statement as it starts, its failure after it.
    Options.Watched = true;
    return Options;
}

void TfrmMain::btnRunClick()
{
    if (FState != TState::Idle)
        return;
    HandleAction([this] {
        auto Request = std::make_shared<TRunRequest>();
        Request->Options = RunOptions();
        if (const QStringList Refusals = CheckRunOptions(Request->Options); !Refusals.isEmpty())
            throw Exception(InWords(Refusals.first()));
        StartJob(
            false,
            [Request](TADOConnection& Connection, TADOCommand&, const auto&) {
                // The connection is opened for the command: the run is
                // prepared on the catalogue as it is at the click.
                TPreparedConnection Kept(Connection, Request->Options, true);
                Kept.Prepare();
                Request->Prepared = std::move(Kept.Run());
                if (!Request->Prepared.Refusals.isEmpty())
                    throw Exception(InWords(Request->Prepared.Refusals.first()));
                Request->Details = RunDetails(Connection, Request->Prepared.Tables.size(), Request->Options.Transaction);
            },
            [this, Request](bool Succeeded) {
                if (Succeeded)
                    ConfirmAndRun(Request);
            },
            {}, Request->Options.Transaction);
    });
}

void TfrmMain::ConfirmAndRun(const std::shared_ptr<TRunRequest>& Request)
{
    // What the catalogue says would go wrong, under Show Details; the rows
    // are not counted here (Preview does that).
    const TBatchPlan& Plan = Request->Prepared.Plan;
    QStringList Findings;
    int Matter = 0;
    for (const TPlanFinding& Finding : Plan.Findings) {
        Findings << InWords(Plan.FindingText(Finding));
        Matter += Plan.Matters(Finding) ? 1 : 0;
    }
    QString Details = Request->Details;
    if (!Findings.isEmpty() && Matter == 0)
        Details += QStringLiteral("\nSee Show Details for what was found.");
    else if (!Findings.isEmpty())
        Details += Matter == 1
                       ? QStringLiteral("\n1 finding may make the run fail or change tables outside the list: see "
                                        "Show Details.")
                       : QStringLiteral("\n%1 findings may make the run fail or change tables outside the list: see "
                                        "Show Details.")
                             .arg(Matter);
    Confirm(QStringLiteral("Run batch?"), Details, Findings.join(QStringLiteral("\n\n")), [this, Request] {
        if (FState == TState::Idle)
            StartRun(Request);
    });
}

// The run on the session's connection as it stands (opened by the checks).
// Its log lines, progress and failure marks come back as it goes.
void TfrmMain::StartRun(const std::shared_ptr<TRunRequest>& Request)
{
    ui->EventLog->ClearLog();
    ui->EventLog->StartRecording();
    FProject->Tables().ClearMarks();
    auto Control = std::make_shared<TRunControl>();
    TDatabaseSession::TJob Job;
    Job.Connect = false;
    Job.Work = [this, Request, Control](TADOConnection& Connection, TADOCommand& Command,
                                        const TDatabaseSession::TPost& Post) {
        TBatchRun Run(Connection, Command);
        // The program's own checks and counts show as the one line that
        // sums each up; their SQL is for the command line's --verbose.
        Run.OnLog = [this, &Post](const QString& Text, TLogKind Kind) {
            if (Kind != TLogKind::lkOwnStatement)
                Post([this, Text] { Log(Text); });
        };
        // The status bar follows with the log view, once a frame: redrawn
        // for every fast statement it would cost more than the statement.
        Run.OnTableStart = [this, &Post](int Index, const QString&) {
            Post([this, Index] {
                FRunIndex = Index;
                FTableClock.start();
            });
        };
        Run.OnTableFailed = [this, &Post](int Index, const QString& Message) {
            Post([this, Index, Message] { FProject->Tables().MarkFailed(Index, Message); });
        };
        Control->Attach(&Run);
        struct Detach {
            TRunControl& Control;
            ~Detach() { Control.Attach(nullptr); }
        } Detached{*Control};
        // A rollback ends the run silently: its log says all there is to say.
        Run.Run(Request->Prepared);
    };
    Job.OnDone = [this](std::exception_ptr Failure) { RunEnded(Failure); };
    if (!FSession->Start(std::move(Job)))
        return;
    FRun = Control;
    FRunIndex = 0;
    FRunClock.start();
    FTableClock.start();
    FProgressTimer->start();
    SetState(TState::Running);
}

void TfrmMain::RunEnded(std::exception_ptr Failure)
{
    const bool CloseNow = FState == TState::Closing;
    ui->EventLog->StopRecording();
    ui->EventLog->FlushLog();
    FProgressTimer->stop();
    FStopTimer->stop();
    FRun.reset();
    SetState(TState::Idle);
    // Closing the last window ends the program.
    if (CloseNow)
        QTimer::singleShot(0, this, [this] {
            setWindowTitle(QApplication::applicationName());
            close();
        });
    JobEnded(Failure);
}

void TfrmMain::BatchPreviewClick()
{
    if (FState != TState::Idle)
        return;
    HandleAction([this] {
        // Refused inputs are refused at once, as Run refuses them; what the
        // database refuses shows among the findings.
        const TRunOptions Options = RunOptions();
        CheckBatchInput(int(Options.Tables.size()), Options.Template);
        // The dialog shows once the plan is made; the counts fill in as they
        // come, and Cancel is seen between batches of them.
        QPointer<TfrmBatchPreview> Dialog = new TfrmBatchPreview(this);
        Dialog->setAttribute(Qt::WA_DeleteOnClose);
        Dialog->setWindowModality(Qt::ApplicationModal);
        Dialog->FindingWords = InWords;
        auto Cancelled = std::make_shared<std::atomic<bool>>(false);
        // A count waiting for another session's lock is cancelled too.
        connect(Dialog, &TfrmBatchPreview::CountingCancelRequested, this, [this, Cancelled] {
            *Cancelled = true;
            FSession->CancelQueries();
        });
        // Run asks as the Run button does, once the counting has let go of
        // the connection.
        connect(Dialog, &TfrmBatchPreview::RunRequested, this, [this] {
            auto Once = std::make_shared<QMetaObject::Connection>();
            const auto Start = [this] { QTimer::singleShot(0, this, [this] { btnRunClick(); }); };
            if (FState == TState::Idle) {
                Start();
                return;
            }
            *Once = connect(this, &TfrmMain::BecameIdle, this, [this, Once, Start] {
                disconnect(*Once);
                Start();
            });
        });
        auto Complete = std::make_shared<bool>(false);
        // However the counting ends: the dialog says so, or, where the plan
        // never came, goes without having been shown.
        auto EndCounting = [Dialog, Complete, Cancelled] {
            if (Dialog && Dialog->isVisible())
                Dialog->CountingEnded(*Complete && !*Cancelled);
            else
                delete Dialog;
        };
        try {
            StartJob(
                true,
                [=](TADOConnection& Connection, TADOCommand&, const TDatabaseSession::TPost& Post) {
                    TPreparedConnection Kept(Connection, Options, true);
                    Kept.Prepare();
                    TBatchPlan Plan = Kept.Run().Plan;
                    const QString Graph = PlanGraph(Kept.Run());
                    Post([Dialog, Plan, Graph] {
                        if (Dialog) {
                            Dialog->ShowPlan(Plan);
                            Dialog->ShowGraph(Graph);
                            Dialog->show();
                        }
                    });
                    *Complete = CountPlanRows(
                        Connection, Plan, [Cancelled] { return Cancelled->load(); },
                        [&Post, &Plan, Dialog] {
                            Post([Dialog, Plan] {
                                if (Dialog)
                                    Dialog->ShowCounts(Plan);
                            });
                        });
                },
                [EndCounting](bool) { EndCounting(); }, EndCounting, Options.Transaction);
        } catch (...) {
            delete Dialog;
            throw;
        }
    });
}

// "Running 3 of 10: public.orders, 0:12", in the status bar while a run goes
// on; with " (its statement 0:07)" once a statement has run for a second.
void TfrmMain::ShowProgress()
{
    if (!FRun)
        return;
    const auto Clock = [](qint64 Seconds) {
        return QStringLiteral("%1:%2").arg(Seconds / 60).arg(Seconds % 60, 2, 10, QLatin1Char('0'));
    };
    const qint64 Seconds = FRunClock.elapsed() / 1000;
    // The list cannot change during a run: it tells the count and the name.
    const TTableListModel& Tables = FProject->Tables();
    QString Text = QStringLiteral("Running %1 of %2: %3, %4:%5")
                       .arg(FRunIndex + 1)
                       .arg(Tables.Count())
                       .arg(FRunIndex < Tables.Count() ? Tables.Tables()[FRunIndex].Entry() : QString())
                       .arg(Seconds / 60)
                       .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
    if (FTableClock.elapsed() >= 1000)
        Text += QStringLiteral(" (its statement %1)").arg(Clock(FTableClock.elapsed() / 1000));
    if (FState == TState::Closing)
        Text += QStringLiteral(" - the program ends when the run does");
    ui->StatusBar1->showMessage(Text);
}

void TfrmMain::btnStopClick()
{
    switch (FState) {
    case TState::Connecting:
    case TState::ReadingCatalogue:
        AbandonJob();
        ShowStatusHint(QStringLiteral("Stopped before anything ran"));
        break;
    case TState::Running:
    case TState::Stopping:
    case TState::Closing:
        if (FRun) {
            FRun->Stop();
            FStopTimer->start();
        }
        if (FState == TState::Running)
            SetState(TState::Stopping);
        break;
    case TState::Idle:
        break;
    }
}

void TfrmMain::BatchStopClick()
{
    btnStopClick();
}

void TfrmMain::FileSaveLogClick()
{
    auto* Dialog = new TFileDialog(this, QStringLiteral("Save Log"));
    Dialog->setObjectName(QStringLiteral("SaveLogDialog"));
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setAcceptMode(QFileDialog::AcceptSave);
    Dialog->setDefaultSuffix(QStringLiteral("log"));
    Dialog->setNameFilters({QStringLiteral("Log Files (*.log *.txt)"), QStringLiteral("All Files (*)")});
    OpenModal(Dialog, [this, Dialog](int Result) {
        if (Result != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
            return;
        const QString FileName = Dialog->selectedFiles().constFirst();
        QSaveFile File(FileName);
        const QStringList& RunLog = ui->EventLog->Recorded();
        QByteArray Data = RunLog.join(QLatin1Char('\n')).toUtf8();
        if (!RunLog.isEmpty())
            Data += '\n';
        if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size() || !File.commit())
            throw Exception(QStringLiteral("Unable to write to %1: %2").arg(FileName, File.errorString()));
    });
}

void TfrmMain::Log(const QString& Text)
{
    ui->EventLog->Log(Text);
}
