#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QDialog;
class QFileDialog;

// Answers the modal boxes and file dialogs a test or a benchmark provokes.
// They are found by polling the active modal widget; each is recorded, then
// answered: a box with the next queued button (else Cancel, No or OK, the
// first it has), a file dialog with the next queued name (typed into its name
// box, then accepted) or cancelled when none is queued or the name is empty.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString ObjectName;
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

    // Looks for a modal widget every IntervalMilliseconds (the benchmarks
    // take 1, so that an answer adds little to what they time).
    explicit BoxAnswerer(int IntervalMilliseconds = 5);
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
