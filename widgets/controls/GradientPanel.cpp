#include "GradientPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {

// Band i of D steps from the begin colour towards the end colour.
QColor Band(int i, int D, int R0, int G0, int B0, int dR, int dG, int dB)
{
    return QColor(R0 + MulDiv(i, dR, D), G0 + MulDiv(i, dG, D), B0 + MulDiv(i, dB, D));
}

// Fills left <= x < right, top <= y < bottom; nothing when the box is empty
// or its corners are crossed.
void Fill(QPainter& Canvas, int Left, int Top, int Right, int Bottom, const QColor& Color)
{
    if (Right > Left && Bottom > Top)
        Canvas.fillRect(QRect(Left, Top, Right - Left, Bottom - Top), Color);
}

} // namespace

TGradientPanel::TGradientPanel(QWidget* parent) : TCustomPanel(parent)
{
    // Every pixel is painted from the off-screen image: no background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientPanel::SetBeginColor(TColor Value)
{
    if (Value != FBeginColor) {
        FBeginColor = Value;
        update();
    }
}

void TGradientPanel::SetEndColor(TColor Value)
{
    if (Value != FEndColor) {
        FEndColor = Value;
        update();
    }
}

void TGradientPanel::SetGradientStyle(TGradientStyle Value)
{
    if (Value != FGradientStyle) {
        FGradientStyle = Value;
        update();
    }
}

void TGradientPanel::Paint(QPainter& Canvas)
{
    const QSize Client = contentsRect().size();
    if (bmpGradient.size() != Client) {
        bmpGradient = QImage(Client, QImage::Format_RGB32);
        bmpGradient.fill(Qt::black);
    }
    const int R0 = RedOf(FBeginColor), G0 = GreenOf(FBeginColor), B0 = BlueOf(FBeginColor);
    const int dR = RedOf(FEndColor) - R0, dG = GreenOf(FEndColor) - G0, dB = BlueOf(FEndColor) - B0;
    switch (FGradientStyle) {
    case gsHorizontal:
        PaintHorizontal(R0, G0, B0, dR, dG, dB);
        break;
    case gsVertical:
        PaintVertical(R0, G0, B0, dR, dG, dB);
        break;
    case gsVerticalCenter:
        PaintVerticalCenter(R0, G0, B0, dR, dG, dB);
        break;
    case gsHorizontalCenter:
        PaintHorizontalCenter(R0, G0, B0, dR, dG, dB);
        break;
    case gsElliptic:
        PaintElliptic(R0, G0, B0, dR, dG, dB);
        break;
    case gsRectangle:
        PaintRectangle(R0, G0, B0, dR, dG, dB);
        break;
    }
    PaintCaption();
    PaintBevels();
    Canvas.drawImage(contentsRect().topLeft(), bmpGradient);
}

// The horizontal and vertical styles split the outer size into 256 bands.
void TGradientPanel::PaintHorizontal(int R0, int G0, int B0, int dR, int dG, int dB)
{
    QPainter Canvas(&bmpGradient);
    for (int i = 0; i <= 255; ++i)
        Fill(Canvas, MulDiv(i, width(), 256), 0, MulDiv(i + 1, width(), 256), height(),
             Band(i, 255, R0, G0, B0, dR, dG, dB));
}

void TGradientPanel::PaintVertical(int R0, int G0, int B0, int dR, int dG, int dB)
{
    QPainter Canvas(&bmpGradient);
    for (int i = 0; i <= 255; ++i)
        Fill(Canvas, 0, MulDiv(i, height(), 256), width(), MulDiv(i + 1, height(), 256),
             Band(i, 255, R0, G0, B0, dR, dG, dB));
}

// Rows from the top and from the bottom towards the middle, which takes the
// end colour; the lower half is the upper one mirrored one row down.
void TGradientPanel::PaintVerticalCenter(int R0, int G0, int B0, int dR, int dG, int dB)
{
    const int W = bmpGradient.width(), H = bmpGradient.height();
    const int N = H / 2;
    if (N == 0)
        return;
    QPainter Canvas(&bmpGradient);
    for (int i = 0; i <= N; ++i) {
        const QColor Color = Band(i, N, R0, G0, B0, dR, dG, dB);
        Fill(Canvas, 0, i, W, i + 1, Color);
        Fill(Canvas, 0, H - i, W, H - i + 1, Color);
    }
}

void TGradientPanel::PaintHorizontalCenter(int R0, int G0, int B0, int dR, int dG, int dB)
{
    const int W = bmpGradient.width(), H = bmpGradient.height();
    const int N = W / 2;
    if (N == 0)
        return;
    QPainter Canvas(&bmpGradient);
    for (int i = 0; i <= N; ++i) {
        const QColor Color = Band(i, N, R0, G0, B0, dR, dG, dB);
        Fill(Canvas, i, 0, i + 1, H, Color);
        Fill(Canvas, W - i, 0, W - i + 1, H, Color);
    }
}

// Concentric ellipses in a box that starts at 1.5 times the image and
// shrinks by one step before each ellipse.
void TGradientPanel::PaintElliptic(int R0, int G0, int B0, int dR, int dG, int dB)
{
    const double W = bmpGradient.width(), H = bmpGradient.height();
    double X1 = -W / 4, Y1 = -H / 4, X2 = W + W / 4, Y2 = H + H / 4;
    const double DX = (W / 4 + W / 2) / 155, DY = (H / 4 + H / 2) / 155;
    QPainter Canvas(&bmpGradient);
    Canvas.setRenderHint(QPainter::Antialiasing, false);
    Canvas.setPen(Qt::NoPen);
    for (int i = 0; i <= 155; ++i) {
        X1 += DX, X2 -= DX, Y1 += DY, Y2 -= DY;
        const int L = int(X1), T = int(Y1), R = int(X2), B = int(Y2);
        if (R <= L || B <= T)
            continue;
        Canvas.setBrush(Band(i, 155, R0, G0, B0, dR, dG, dB));
        Canvas.drawEllipse(QRect(L, T, R - L, B - T));
    }
}

// Concentric rectangles shrinking from the whole image; the box shrinks
// before each fill, so the last column and row of a small image stay as the
// previous paint left them.
void TGradientPanel::PaintRectangle(int R0, int G0, int B0, int dR, int dG, int dB)
{
    const double W = bmpGradient.width(), H = bmpGradient.height();
    double X1 = 0, Y1 = 0, X2 = W, Y2 = H;
    const double DX = W / 2 / 255, DY = H / 2 / 255;
    QPainter Canvas(&bmpGradient);
    for (int i = 0; i <= 255; ++i) {
        X1 += DX, X2 -= DX, Y1 += DY, Y2 -= DY;
        Fill(Canvas, int(X1), int(Y1), int(X2), int(Y2), Band(i, 255, R0, G0, B0, dR, dG, dB));
    }
}

void TGradientPanel::PaintCaption()
{
    const int W = bmpGradient.width(), H = bmpGradient.height();
    QPainter Canvas(&bmpGradient);
    Canvas.setFont(Font());
    Canvas.setPen(ResolveColor(FontColor()));
    const QFontMetrics Metrics(Font());
    const int TextWidth = Metrics.horizontalAdvance(Caption());
    const int TextHeight = Metrics.height();
    const int Offset = (BevelInner() != bvNone ? BevelWidth() : 0) + (BevelOuter() != bvNone ? BevelWidth() : 0);
    const int Y = (H - TextHeight) / 2;
    int X = Offset;
    if (Alignment() == taCenter)
        X = (W - TextWidth) / 2;
    else if (Alignment() == taRightJustify)
        X = W - TextWidth - Offset;
    // One line of plain text with its cell's top left corner at (X, Y).
    Canvas.drawText(X, Y + Metrics.ascent(), Caption());
}

void TGradientPanel::PaintBevels()
{
    QPainter Canvas(&bmpGradient);
    DrawBevels(Canvas, width() - 1, height() - 1, BevelOuter(), BevelInner(), BevelWidth(),
               ResolveColor(clBtnHighlight), ResolveColor(clBtnShadow));
}

void TGradientPanel::mousePressEvent(QMouseEvent* Event)
{
    TCustomPanel::mousePressEvent(Event);
    if (FParentDrag && Event->button() == Qt::LeftButton)
        StartWindowMove();
}

void TGradientPanel::StartWindowMove()
{
    if (QWindow* Handle = window()->windowHandle())
        Handle->startSystemMove();
}
