#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QtGlobal>

// Colours as 32-bit values: bits 0-7 red, 8-15 green, 16-23 blue; a top byte
// of 0xFF marks a system colour whose index stands in the low byte.
using TColor = quint32;

constexpr TColor clBlack = 0x000000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor clBtnHighlight = 0xFF000014;
constexpr TColor clWindowText = 0xFF000008;

inline int RedOf(TColor C) { return int(C & 0xFF); }
inline int GreenOf(TColor C) { return int((C >> 8) & 0xFF); }
inline int BlueOf(TColor C) { return int((C >> 16) & 0xFF); }
inline TColor RGBColor(int R, int G, int B) { return TColor(R & 0xFF) | TColor(G & 0xFF) << 8 | TColor(B & 0xFF) << 16; }

// The plain colour formed by the low three bytes; system colours are not
// resolved here.
inline QColor ToQColor(TColor C) { return QColor(RedOf(C), GreenOf(C), BlueOf(C)); }

// a * b / c with the exact 64-bit product, rounded to the nearest integer, a
// half away from zero; -1 when c is 0 or the result does not fit an int.
int MulDiv(int a, int b, int c);

// The faces the windows are laid out for, each followed by its
// metric-compatible stand-ins: where the face is missing, the stand-in is
// preferred over fontconfig's default, which is wider and clips captions.
enum class TFace { Sans, Mono, Banner };
QStringList FaceFamilies(TFace Face);
// A font of that face, sized in pixels as the layouts are.
QFont FontOfPixels(TFace Face, int Pixels, bool Bold = false);
