#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

// Shows a connection string in a line edit with every password's value as
// asterisks while the box is not being edited (has no focus), so that it
// cannot be read over a shoulder or from a screenshot; editing shows, and
// keeps, the real text. The box's text is only the display: the string is
// Text().
class TPasswordMask : public QObject {
    Q_OBJECT
public:
    explicit TPasswordMask(QLineEdit* Edit);

    QString Text() const { return FText; }
    void SetText(const QString& Text);

signals:
    // The real text, whenever it changes: edited, or set on the box.
    void TextChanged(const QString& Text);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BoxChanged(const QString& Shown);
    void Show();

    QLineEdit* FEdit;
    QString FText;
    bool FShowing = false;
};
