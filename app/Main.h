#pragma once

#include <QMainWindow>
#include <memory>

class QPlainTextEdit;
class QMenu;
class QAction;
class TProject;
class TADOConnection;
class TADOCommand;

namespace Ui {
class TfrmMain;
}

// Application-wide settings the program body makes before the main window
// exists: the title that captions the window and every error box.
void ConfigureApplication();

// Scrolls a text view to the end of its text, whether or not it has the focus.
void ScrollToEnd(QPlainTextEdit* View);

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

protected:
    bool event(QEvent* Event) override;

private slots:
    void btnExecuteClick();
    void BatchExecuteClick();
    void FileExitClick();

private:
    void FormCreate();
    void ProjectToForm();
    void FormToProject();
    void Connect();
    void SetControlsEnabled(bool Enabled);
    void ShowFileName();

    void ExecuteBatch();
    QString TemplateText() const;
    void Log(const QString& Text);
    void ClearLog();
    void StartTransaction();
    void RollbackTransaction();
    void CommitTransaction();

    std::unique_ptr<Ui::TfrmMain> ui;
    std::unique_ptr<TProject> FProject;
    TADOConnection* ADOConnection = nullptr;
    TADOCommand* ADOCommand = nullptr;
    QMenu* pmTableList = nullptr;
    int FLogLines = 0;
    bool FUseTransaction = false;
};
