#include "ADOUtils.h"

#include <QApplication>
#include <QMessageBox>

bool Confirm(const QString& Message)
{
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    return Box.exec() == QMessageBox::Ok;
}
