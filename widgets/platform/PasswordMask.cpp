#include "PasswordMask.h"

#include "ConnectionKeys.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>

TPasswordMask::TPasswordMask(QLineEdit* Edit) : QObject(Edit), FEdit(Edit), FText(Edit->text())
{
    Edit->installEventFilter(this);
    connect(Edit, &QLineEdit::textChanged, this, &TPasswordMask::BoxChanged);
    Show();
}

void TPasswordMask::SetText(const QString& Text)
{
    FEdit->setText(Text);
}

// Text that reaches the box otherwise than through Show is the real text:
// typed, pasted, or set by a command.
void TPasswordMask::BoxChanged(const QString& Shown)
{
    if (FShowing)
        return;
    const bool Changed = Shown != FText;
    FText = Shown;
    if (!FEdit->hasFocus())
        Show();
    if (Changed)
        emit TextChanged(FText);
}

void TPasswordMask::Show()
{
    const QString Shown = FEdit->hasFocus() ? FText : ConnectionStringForDisplay(FText);
    if (FEdit->text() == Shown)
        return;
    FShowing = true;
    FEdit->setText(Shown);
    FShowing = false;
}

bool TPasswordMask::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FEdit) {
        // A context menu takes the focus for a moment and gives it back: the
        // user is still editing.
        if (Event->type() == QEvent::FocusIn
            || (Event->type() == QEvent::FocusOut
                && static_cast<QFocusEvent*>(Event)->reason() != Qt::PopupFocusReason))
            Show();
    }
    return QObject::eventFilter(Watched, Event);
}
