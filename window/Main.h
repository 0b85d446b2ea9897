#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QFileDialog;
class QMimeData;
class QMenu;
class QAction;
class TProject;
class TADOConnection;
class TADOCommand;
class TADODataSet;
class TDatabaseSession;
struct TSortOutcome;
class QCloseEvent;
class QTimer;

namespace Ui {
class TfrmMain;
}

// The web page that a click on the banner opens.
QString WebsiteAddress();

// Application-wide settings the program body makes before the main window
// exists: the title that captions the window and every error box.
void ConfigureApplication();

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Opens a project file as File > Open does with that name chosen; the
    // program body uses it for the file named on the command line.
    void OpenProjectFile(const QString& FileName);

    // What the window is doing. The database work runs on the session's
    // thread; every command's enabled state follows from this one value, and
    // a command asked for in another state than Idle does nothing.
    enum class TState { Idle, Connecting, ReadingCatalogue, Running, Stopping, Closing };
    TState State() const { return FState; }

signals:
    // The window is idle again after a command's database work.
    void BecameIdle();

protected:
    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private slots:
    void btnRunClick();
    void BatchExecuteClick();
    void btnStopClick();
    void BatchStopClick();
    void FileSaveLogClick();
    void FileExitClick();
    void pmMoveUpClick();
    void pmMoveDownClick();
    void pmDeleteClick();
    void pmTableListPopup(const QPoint& At);
    void btnMoveUpClick();
    void btnMoveDownClick();
    void btnDeleteClick();
    void RemoveAllTables1Click();
    void btnReOrderClick();
    void pmiAutoArrangeClick();
    void BatchSortByDependenciesClick();
    void BatchPreviewClick();
    void GradientPanel1Click();
    void HelpAboutClick();
    void HelpAboutQtClick();
    void btnCSClick();
    void ConnectionString1Click();
    void btnTableSelectClick();
    void BatchAddTablesClick();
    void FileNewClick();
    void FileOpenClick();
    void FileSaveClick();
    void FileSaveAsClick();

private:
    void FormCreate();
    void SetUpBanner();
    void SetUpTableList();
    void ConnectCommands();
    // The window's size and place, as the user left them last time.
    void PlaceWindow();
    void FitToScreen();
    void FollowPalette();
    bool FFitted = false;
    void ProjectToForm();
    // Each editing control writes its value into the project as it changes.
    void BindControls();
    void SetState(TState State);
    // A job on the session: connects afresh on the connection string (asking
    // first where it loads a driver library by its path), runs Work on the
    // session's thread, then Done on the window's; a failure is shown in an
    // error box after Done. Reading says the job reads the catalogue once
    // connected. Stop abandons it, as does No to the driver library's
    // question; OnAbandoned then tidies up.
    using TWork = std::function<void(TADOConnection&, TADOCommand&, const std::function<void(std::function<void()>)>&)>;
    // UseTransaction: the job prepares a run in one transaction, which a
    // connection string that turns transactions off may not reach.
    void StartJob(bool Reading, TWork Work, std::function<void(bool Succeeded)> Done,
                  std::function<void()> OnAbandoned = {}, bool UseTransaction = false);
    // Gives up a job that has not changed anything yet (connecting, reading).
    void AbandonJob();
    // Shows what a job threw, if anything, in an error box.
    void JobEnded(std::exception_ptr Failure);
    void ShowFileName();
    void ShowSaved();
    void ShowStatusHint(const QString& Text);
    // Auto Arrange and Sort by Dependencies, once confirmed.
    void ArrangeTableList();
    void SortTableList();
    void ShowSortOutcome(const TSortOutcome& Sorted);
    QFileDialog* ProjectDialog(bool Save);
    void ClearProject();
    void LoadProject(const QString& FileName, bool NameInFailure = false);
    void SaveProject();
    void SaveProjectAs();
    void FileRecentMenuPopup();
    void SaveWindowState() const;
    void OpenRecentProject(const QString& FileName);

    bool TableListDragOver(const QMimeData* Data) const;
    void TableListDragDrop(const QPoint& Point);

    struct TRunRequest;
    // The run as the controls describe it.
    struct TRunOptions RunOptions() const;
    void ConfirmAndRun(const std::shared_ptr<TRunRequest>& Request);
    void StartRun(const std::shared_ptr<TRunRequest>& Request);
    void RunEnded(std::exception_ptr Failure);
    void ShowProgress();
    void Log(const QString& Text);

    // A handler of a command that does nothing unless the window is idle.
    template <class... Args>
    std::function<void(Args...)> WhenIdle(void (TfrmMain::*Handler)(Args...))
    {
        return [this, Handler](Args... Arguments) {
            if (FState == TState::Idle)
                (this->*Handler)(Arguments...);
        };
    }

    std::unique_ptr<Ui::TfrmMain> ui;
    std::unique_ptr<TProject> FProject;
    // The window's connection, and its database work on a thread of its own.
    TDatabaseSession* FSession = nullptr;
    TState FState = TState::Idle;
    // Tidies up after a job that Stop abandoned.
    std::function<void()> FOnAbandoned;
    QMenu* pmTableList = nullptr;
    QAction* pmMoveUp = nullptr;
    QAction* pmMoveDown = nullptr;
    QAction* pmDelete = nullptr;
    QAction* pmiAutoArrange = nullptr;
    QAction* pmiSortByDependencies = nullptr;
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    // The name last chosen in the open dialog during the program's life.
    QString FLastOpenName;
    // The run going on, if any, with its progress; its statements run on
    // the session's thread, and Stop reaches it through this.
    struct TRunControl;
    std::shared_ptr<TRunControl> FRun;
    int FRunIndex = 0;
    QElapsedTimer FRunClock;
    // Since the table at FRunIndex started.
    QElapsedTimer FTableClock;
    QTimer* FProgressTimer = nullptr;
    QTimer* FStopTimer = nullptr;
};
