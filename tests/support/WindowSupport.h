#pragma once

#include "TestSupport.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QDialog>
#include <QtTest>
#include <memory>

// Finds a named child or ends the test run with a message naming it.
QObject* FindNamed(QObject* Root, const QString& Name, const char* Type);

template <class T>
T* Find(QObject* Root, const QString& Name)
{
    QObject* Object = FindNamed(Root, Name, T::staticMetaObject.className());
    T* Typed = qobject_cast<T*>(Object);
    if (!Typed)
        qFatal("object '%s' is not a %s", qPrintable(Name), T::staticMetaObject.className());
    return Typed;
}

class QFileDialog;
class QListWidget;

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TADOCommand;
class TADOConnection;
class TfrmMain;

// The real main window, shown, with the controls the tests read and write.
struct MainWindowFixture {
    MainWindowFixture();
    ~MainWindowFixture();
    // The event log's lines; none for an empty log.
    QStringList Log() const;
    void Trigger(const char* Action);
    // Waits until the window is idle again: its commands that work on the
    // database return at once and go on on the session's thread.
    void WaitIdle();
    // The connection string, the table list, the transaction switch and the
    // template, as the user would set them.
    void SetUp(const QString& ConnectionString, const QStringList& Tables, bool Transaction,
               const QString& Template = QStringLiteral("delete from %TABLE%"));

    std::unique_ptr<TfrmMain> Owner;
    TfrmMain& W;
    QLineEdit* edtCS;
    QPlainTextEdit* reSQL;
    QCheckBox* cbTransaction;
    QListWidget* TableList;
    QPlainTextEdit* EventLog;
    QPushButton* btnRun;
    QStatusBar* StatusBar;
    TADOConnection* Connection;
    TADOCommand* Command;
};

// The connection of the window's database session.
TADOConnection* WindowConnection(TfrmMain& Window);

// Handles events until the window is idle (a minute at most, else the test
// fails).
void WaitUntilIdle(TfrmMain& Window, int TimeoutMilliseconds = 60000);

// The entries of a list widget, in order.
QStringList ListItems(const QListWidget* List);

// Whether the nine controls that the main window's busy state switches off
// are all enabled.
bool EditingControlsEnabled(QObject* Window);

// Calls Action once, as soon as the main window's event log takes its first
// line: inside a batch run, before its later lines and its end are handled.
class AtFirstLogLine : public QObject {
public:
    AtFirstLogLine(QWidget* Window, std::function<void()> Action);
    bool Fired() const { return FFired; }

private:
    bool FFired = false;
};

// Answers the modal boxes and file dialogs a test provokes. They are found by
// polling the active modal widget; each is recorded, then answered: a box
// with the next queued button (else Cancel, No or OK, the first it has), a
// file dialog with the next queued name (typed into its name box, then
// accepted) or cancelled when none is queued or the name is empty.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString Title;
        QString Text;
        QString InformativeText;
        QString DetailedText;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        bool HasOk = false;
        bool HasCancel = false;
    };

    struct FileDialog {
        QString ObjectName;
        bool Save = false;
        QString InitialName; // the text of the name box as the dialog opened
    };

    BoxAnswerer();
    void Queue(QMessageBox::StandardButton Button) { FAnswers << Button; }
    // A button of the box's own, by its object name.
    void QueueNamed(const QString& ObjectName)
    {
        FAnswers << QMessageBox::NoButton;
        FNamedAnswers << ObjectName;
    }
    void QueueFile(const QString& Name) { FFileAnswers << Name; }
    const QList<FileDialog>& FileDialogs() const { return FFileDialogs; }
    const QList<Box>& Boxes() const { return FBoxes; }
    QStringList Texts() const;
    // Called with each box before it is answered.
    std::function<void(const Box&)> OnBox;
    // Called once with every other modal dialog that opens; it must close
    // the dialog (accept, reject, a button) or the test hangs.
    std::function<void(QDialog*)> OnDialog;
    int DialogsSeen() const { return FDialogsSeen; }

private:
    void Poll();
    QTimer FTimer;
    void AnswerFileDialog(QFileDialog* Dialog);
    QList<QMessageBox::StandardButton> FAnswers;
    QStringList FNamedAnswers;
    QList<Box> FBoxes;
    QStringList FFileAnswers;
    QList<FileDialog> FFileDialogs;
    int FDialogsSeen = 0;
};
