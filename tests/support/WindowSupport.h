#pragma once

#include "BoxAnswerer.h"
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
class TTableListBox;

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
    // Waits until the window is idle again: its commands return at once, go
    // on from the answers to their boxes and on the session's thread.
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
    TTableListBox* TableList;
    QPlainTextEdit* EventLog;
    QPushButton* btnRun;
    QStatusBar* StatusBar;
    TADOConnection* Connection;
    TADOCommand* Command;
};

// The connection of the window's database session.
TADOConnection* WindowConnection(TfrmMain& Window);

// Handles events until the window is idle and no box or dialog is open: the
// commands return before the user has answered them, and go on from the
// answer (a minute at most, else the test fails).
void WaitUntilIdle(TfrmMain& Window, int TimeoutMilliseconds = 60000);

// The entries of the table list, in order.
QStringList ListItems(const TTableListBox* List);
// Appends entries to the table list, as Add Tables would without asking.
void AddToList(TTableListBox* List, const QStringList& Entries);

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

