#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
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
class TBatchRun;
class TBackgroundWorker;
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

protected:
    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private slots:
    void btnExecuteClick();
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
    void ProjectToForm();
    void FormToProject();
    void Connect();
    void SetControlsEnabled(bool Enabled);
    void ShowFileName();
    void ShowSaved();
    void ShowStatusHint(const QString& Text);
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

    void ExecuteBatch();
    // The run's details for its confirmation: how many tables, where, and
    // whether in one transaction. Never the connection string.
    QString RunDetails(int Count, bool UseTransaction) const;
    void ShowProgress();
    void Log(const QString& Text);

    // The busy state for the life of the object: the editing controls are
    // disabled on entry and enabled again on every way out.
    class TBusyGuard {
    public:
        explicit TBusyGuard(TfrmMain& Form);
        ~TBusyGuard();
        TBusyGuard(const TBusyGuard&) = delete;
        TBusyGuard& operator=(const TBusyGuard&) = delete;

    private:
        TfrmMain& FForm;
    };

    // A handler of a command that does nothing in the busy state. Commands
    // that stand for a button need none: the disabled button ignores them.
    template <class... Args>
    std::function<void(Args...)> WhenIdle(void (TfrmMain::*Handler)(Args...))
    {
        return [this, Handler](Args... Arguments) {
            if (!FBusy)
                (this->*Handler)(Arguments...);
        };
    }

    std::unique_ptr<Ui::TfrmMain> ui;
    std::unique_ptr<TProject> FProject;
    TADOConnection* ADOConnection = nullptr;
    TADOCommand* ADOCommand = nullptr;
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
    // Between SetControlsEnabled(false) and SetControlsEnabled(true).
    bool FBusy = false;
    // The run going on, if any, with its progress; statements run on the
    // worker's thread.
    TBatchRun* FRun = nullptr;
    std::unique_ptr<TBackgroundWorker> FWorker;
    int FRunIndex = 0;
    QElapsedTimer FRunClock;
    QTimer* FProgressTimer = nullptr;
    QTimer* FStopTimer = nullptr;
    // Closing was asked for during a run: the window closes when it ends.
    bool FCloseWhenDone = false;
};
