#pragma once

#include "CustomPanel.h"

#include <QImage>

enum TGradientStyle { gsHorizontal, gsVertical, gsVerticalCenter, gsHorizontalCenter, gsElliptic, gsRectangle };

// A panel that fills its client area with a two-colour gradient, writes its
// caption over it and frames it with the panel's bevels. Every paint is drawn
// into one off-screen image, kept from paint to paint, then copied to the
// screen: pixels a style leaves unpainted keep what the last paint left.
class TGradientPanel : public TCustomPanel {
    Q_OBJECT
public:
    explicit TGradientPanel(QWidget* parent = nullptr);

    bool ParentDrag() const { return FParentDrag; }
    void SetParentDrag(bool Value) { FParentDrag = Value; }
    TColor BeginColor() const { return FBeginColor; }
    void SetBeginColor(TColor Value);
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor Value);
    TGradientStyle GradientStyle() const { return FGradientStyle; }
    void SetGradientStyle(TGradientStyle Value);

protected:
    void Paint(QPainter& Canvas) override;
    void mousePressEvent(QMouseEvent* Event) override;
    // Lets the window follow the mouse as when its caption bar is dragged.
    virtual void StartWindowMove();

private:
    void PaintHorizontal(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintVertical(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintVerticalCenter(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintHorizontalCenter(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintElliptic(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintRectangle(int R0, int G0, int B0, int dR, int dG, int dB);
    void PaintCaption();
    void PaintBevels();

    bool FParentDrag = false;
    TColor FBeginColor = clTeal;
    TColor FEndColor = clGreen;
    TGradientStyle FGradientStyle = gsVertical;
    QImage bmpGradient;
};
