/*
 * Paints a captioned panel with optional bevel frames and a single-line border, and turns a left
 * press and release on it into Click. The setters store a changed value and ask for a repaint;
 * paintEvent then draws the border and hands the same painter to the virtual Paint, which adds
 * background, bevels and caption. Colours are looked up in the palette while painting, so system
 * colours follow it. DrawBevels depends on no panel state and can be used with any painter.
 */
#include "CustomPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// A pen that draws axis-parallel lines from a current point, covering the
// start point but not the end point.
class TPen {
public:
    explicit TPen(QPainter& Canvas) : FCanvas(Canvas) {}
    void SetColor(const QColor& Color) { FColor = Color; }
    void MoveTo(int X, int Y) { FX = X, FY = Y; }
    // Leaving out the end point lets joined lines meet without painting a corner twice. From x = 2
    // to 5 it fills 2, 3 and 4; from 5 back to 2 it fills 3, 4 and 5, hence the X + 1. A slanted
    // or zero-length line paints nothing, but the current point still moves.
    void LineTo(int X, int Y)
    {
        if (Y == FY && X != FX)
            FCanvas.fillRect(X > FX ? QRect(FX, FY, X - FX, 1) : QRect(X + 1, FY, FX - X, 1), FColor);
        else if (X == FX && Y != FY)
            FCanvas.fillRect(Y > FY ? QRect(FX, FY, 1, Y - FY) : QRect(FX, Y + 1, 1, FY - Y), FColor);
        FX = X, FY = Y;
    }

private:
    QPainter& FCanvas;
    QColor FColor;
    int FX = 0, FY = 0;
};

} // namespace

void DrawBevels(QPainter& Canvas, int Right, int Bottom, TBevelCut Outer, TBevelCut Inner, int BevelWidth,
                const QColor& Light, const QColor& Dark)
{
    TPen Pen(Canvas);
    // Goes round from the bottom left corner, clockwise. In a ring from 0 to 9 the first colour
    // covers (0,9) up to (0,0) and on to (8,0); the second takes (9,0) down to (9,9) and back to
    // (1,9). So the top right corner has the second colour and the bottom left one the first.
    // bvSpace is drawn like bvRaised.
    auto Ring = [&](TBevelCut Kind, int Left, int Top, int R, int B) {
        Pen.SetColor(Kind == bvLowered ? Dark : Light);
        Pen.MoveTo(Left, B);
        Pen.LineTo(Left, Top);
        Pen.LineTo(R, Top);
        Pen.SetColor(Kind == bvLowered ? Light : Dark);
        Pen.LineTo(R, B);
        Pen.LineTo(Left, B);
    };
    if (Outer != bvNone)
        for (int i = 0; i < BevelWidth; ++i)
            Ring(Outer, i, i, Right - i, Bottom - i);
    if (Inner != bvNone) {
        // Without an outer frame the inner one starts at the edge. With both and BevelWidth 2, the
        // outer rings lie at 0 and 1 and the inner ones at 2 and 3; for Right = 19 the inner right
        // edges are at 17 and 16.
        const int S = Outer != bvNone ? BevelWidth : 0;
        for (int i = 0; i < BevelWidth; ++i) {
            const int O = S + i;
            Ring(Inner, O, O, Right - S - i, Bottom - S - i);
        }
    }
}

TCustomPanel::TCustomPanel(QWidget* parent) : QWidget(parent) {}

void TCustomPanel::Changed()
{
    // update only schedules a paint, so several settings changed in a row end in one repaint.
    update();
}

void TCustomPanel::SetCaption(const QString& Value)
{
    if (Value != FCaption) {
        FCaption = Value;
        Changed();
    }
}

void TCustomPanel::SetFont(const QFont& Value)
{
    if (Value != font()) {
        setFont(Value);
        Changed();
    }
}

void TCustomPanel::SetFontColor(TColor Value)
{
    if (Value != FFontColor) {
        FFontColor = Value;
        Changed();
    }
}

void TCustomPanel::SetAlignment(TAlignment Value)
{
    if (Value != FAlignment) {
        FAlignment = Value;
        Changed();
    }
}

void TCustomPanel::SetBevelInner(TBevelCut Value)
{
    if (Value != FBevelInner) {
        FBevelInner = Value;
        Changed();
    }
}

void TCustomPanel::SetBevelOuter(TBevelCut Value)
{
    if (Value != FBevelOuter) {
        FBevelOuter = Value;
        Changed();
    }
}

void TCustomPanel::SetBevelWidth(int Value)
{
    // A width below 1 is ignored without notice and the old one stays; bvNone is the way to have
    // no frame.
    if (Value != FBevelWidth && Value >= 1) {
        FBevelWidth = Value;
        Changed();
    }
}

void TCustomPanel::SetBorderWidth(int Value)
{
    if (Value != FBorderWidth && Value >= 0) {
        FBorderWidth = Value;
        Changed();
    }
}

// A single border is a one-pixel line outside the client area.
void TCustomPanel::SetBorderStyle(TBorderStyle Value)
{
    if (Value != FBorderStyle) {
        FBorderStyle = Value;
        const int M = Value == bsSingle ? 1 : 0;
        // The margins shrink contentsRect, which Paint uses for the background and the caption, so
        // these leave the border line free.
        setContentsMargins(M, M, M, M);
        Changed();
    }
}

// Four system colours are mapped to palette roles; any other value goes through ToQColor.
QColor TCustomPanel::ResolveColor(TColor Color) const
{
    switch (Color) {
    case clBtnFace:
        return palette().color(QPalette::Button);
    case clBtnShadow:
        return palette().color(QPalette::Dark);
    case clBtnHighlight:
        return palette().color(QPalette::Light);
    case clWindowText:
        return palette().color(QPalette::WindowText);
    default:
        return ToQColor(Color);
    }
}

void TCustomPanel::Paint(QPainter& Canvas)
{
    const QRect Client = contentsRect();
    Canvas.fillRect(Client, palette().color(QPalette::Window));
    DrawBevels(Canvas, width() - 1, height() - 1, FBevelOuter, FBevelInner, FBevelWidth,
               palette().color(QPalette::Light), palette().color(QPalette::Dark));
    // Insets the caption by each frame present plus the border width. Two frames of width 1 and a
    // border width of 2 give 1 + 1 + 2 = 4 pixels on every side.
    const int Offset = (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0)
        + FBorderWidth;
    const Qt::Alignment Horizontal = FAlignment == taLeftJustify ? Qt::AlignLeft
        : FAlignment == taRightJustify                           ? Qt::AlignRight
                                                                 : Qt::AlignHCenter;
    Canvas.setPen(ResolveColor(FFontColor));
    Canvas.setFont(font());
    Canvas.drawText(Client.adjusted(Offset, Offset, -Offset, -Offset), Horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                    FCaption);
}

void TCustomPanel::paintEvent(QPaintEvent*)
{
    QPainter Canvas(this);
    if (FBorderStyle == bsSingle) {
        Canvas.setPen(palette().color(QPalette::Shadow));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so without
        // the -1 the right and bottom lines would fall outside the widget.
        Canvas.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    Paint(Canvas);
}

void TCustomPanel::mousePressEvent(QMouseEvent* Event)
{
    // Pressing another button while the left one is held clears the flag, so that press does not
    // end in a Click.
    FPressed = Event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(Event);
}

void TCustomPanel::mouseReleaseEvent(QMouseEvent* Event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position is tested: dragging off the panel cancels the click.
    const bool Clicked = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    FPressed = false;
    QWidget::mouseReleaseEvent(Event);
    // Emitted last, with the flag already reset, so a slot finds the panel ready for the next
    // press.
    if (Clicked)
        emit Click();
}
