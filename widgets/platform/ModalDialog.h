#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <functional>

class QAbstractButton;
class QDialog;
class QWidget;

// Boxes and dialogs that are modal without waiting for their answer. Each
// shows modal to the whole application and the caller returns at once: the
// window's event loop stays the only one, so a job's end, a timer or a log
// line is handled as usual while the user reads. The answer comes to a
// continuation, which runs through HandleAction: what it throws is shown in
// an error box.

// Shows Dialog; Finished runs with its result once the dialog is closed.
// With Delete, the dialog goes afterwards; a dialog kept for next time
// (its folder, its size) passes false.
void OpenModal(QDialog* Dialog, std::function<void(int Result)> Finished = {}, bool Delete = true);

// Shows Box; Answered runs with the button that closed it. The box goes
// afterwards.
void OpenBox(QMessageBox* Box, std::function<void(QAbstractButton* Clicked)> Answered = {});

// A box with the one button OK, titled Title.
void ShowMessageBox(QMessageBox::Icon Icon, const QString& Title, const QString& Text, QWidget* Parent);

// Qt's own file dialog, whose question before replacing a file does not wait
// for its answer either: a name that exists is saved to only after Yes.
class TFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override;

private:
    bool FReplaceConfirmed = false;
};
