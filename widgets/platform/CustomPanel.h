#pragma once

#include "Graphics.h"

#include <QWidget>

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle };

// A panel with a caption and optional raised or lowered frames, the base of
// the window's strips. Every setting repaints the panel when it changes.
class TCustomPanel : public QWidget {
    Q_OBJECT
public:
    explicit TCustomPanel(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    QFont Font() const { return font(); }
    void SetFont(const QFont& Value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut Value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);

    // The colour a system colour stands for here; plain colours as they are.
    QColor ResolveColor(TColor Color) const;

signals:
    void Click();

protected:
    // Draws the panel on its surface.
    virtual void Paint(QPainter& Canvas);
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void Changed();

    QString FCaption;
    TColor FFontColor = clWindowText;
    TAlignment FAlignment = taCenter;
    TBevelCut FBevelInner = bvNone;
    TBevelCut FBevelOuter = bvRaised;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TBorderStyle FBorderStyle = bsNone;
    bool FPressed = false;
};

// Draws the panel frames: for each ring i of BevelWidth, the left and top
// edges in the first colour and the right and bottom edges in the second
// (first = light, second = dark, swapped for bvLowered); the inner frame
// directly inside the outer one. Right and Bottom are the last pixel column
// and row. Lines cover their start point, not their end point.
void DrawBevels(QPainter& Canvas, int Right, int Bottom, TBevelCut Outer, TBevelCut Inner, int BevelWidth,
                const QColor& Light, const QColor& Dark);
