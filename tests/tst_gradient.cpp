/*
 * Checks the gradient panel by painting it off screen and comparing single pixels with colours
 * worked out by hand, and checks the rounding of MulDiv by itself. A painting test sets up a
 * panel, often through Bare, turns it into an image with Render and reads pixels from that.
 * Colours are written blue, green, red, so 0x0000FF is red. The _data functions fill tables that
 * QFETCH reads back by column name, one run for each row. Other tests send events and count
 * repaints, moves and clicks, or collect in Opened the address that the banner opens.
 */
#include "ADOUtils.h"
#include "GradientPanel.h"
#include "Graphics.h"
#include "Main.h"
#include "WindowSupport.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <QtTest>

namespace {

// Counts the window moves a press starts, where the test platform cannot
// move windows.
class TTestPanel : public TGradientPanel {
public:
    using TGradientPanel::TGradientPanel;
    int Moves = 0;

protected:
    void StartWindowMove() override { ++Moves; }
};

// Grabbing runs the panel's own painting without showing it. RGB32 gives an alpha of 255, as
// QColor::rgb() does, so a pixel can be compared directly with a palette colour.
QImage Render(TGradientPanel& Panel)
{
    return Panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A panel with no frame and no caption, so that only the gradient paints.
void Bare(TGradientPanel& Panel, QSize Size, TGradientStyle Style, TColor Begin, TColor End)
{
    Panel.resize(Size);
    Panel.SetBevelOuter(bvNone);
    Panel.SetBevelInner(bvNone);
    Panel.SetCaption(QString());
    Panel.SetGradientStyle(Style);
    Panel.SetBeginColor(Begin);
    Panel.SetEndColor(End);
}

QList<int> RedOfRows(const QImage& Image, int X)
{
    QList<int> Reds;
    for (int Y = 0; Y < Image.height(); ++Y)
        Reds << qRed(Image.pixel(X, Y));
    return Reds;
}

// The first and last columns between Left and Right that hold a bright pixel
// in the middle rows, clear of any frame.
QPair<int, int> TextColumns(const QImage& Image, int Left, int Right)
{
    int First = -1, Last = -1;
    for (int X = Left; X < Right; ++X)
        for (int Y = 5; Y < Image.height() - 5; ++Y)
            if (qGray(Image.pixel(X, Y)) > 60) {
                // First is set once and Last moves on, so gaps between letters do not matter. With
                // no bright pixel both stay -1.
                if (First < 0)
                    First = X;
                Last = X;
                break;
            }
    return {First, Last};
}

// As an event filter it sees a paint event before the widget does, and returns false so that the
// widget still paints.
class PaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

} // namespace

// QtTest runs the private slots that take no parameters, each after the slot of the same name
// ending in _data, if there is one. openWebsite takes a parameter and so is not run as a test; it
// has to be a slot because Qt calls it by name.
class tst_gradient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void mulDiv_data();
    void mulDiv();
    void newPanelDefaults();
    void banner();
    void verticalCenter_data();
    void verticalCenter();
    void rectangleKeepsLastColumnAndRow();
    void horizontalOnNarrowImage();
    void systemColourPaintsAsPlain();
    void bevelColours_data();
    void bevelColours();
    void captionPlaces_data();
    void captionPlaces();
    void repaintsOnlyOnChange();
    void parentDrag();
    void bannerClickOpensWebsite();
    void openWebsite(const QUrl& Url) { Opened << Url; }

private:
    QList<QUrl> Opened;
};

// The result is a * b / c, rounded to the nearest integer with halves away from zero: 1 * -127 / 2
// is -63.5 and gives -64.
void tst_gradient::mulDiv_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("result");
    QTest::newRow("half up") << 1 << 1 << 2 << 1;
    QTest::newRow("half away from zero") << 1 << -127 << 2 << -64;
    QTest::newRow("negative divisor") << 1 << 127 << -2 << -64;
    QTest::newRow("below half") << 1 << 1 << 3 << 0;
    QTest::newRow("above half") << 2 << 1 << 3 << 1;
    // -1 stands for no result, here for a zero divisor and in the last row for 6000000000, which
    // does not fit an int.
    QTest::newRow("zero divisor") << 5 << 5 << 0 << -1;
    QTest::newRow("64-bit product") << 2000000000 << 3 << 4 << 1500000000;
    QTest::newRow("overflow") << 2000000000 << 3 << 1 << -1;
}

void tst_gradient::mulDiv()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, result);
    QCOMPARE(MulDiv(a, b, c), result);
}

void tst_gradient::newPanelDefaults()
{
    TGradientPanel Panel;
    QCOMPARE(Panel.GradientStyle(), gsVertical);
    QCOMPARE(Panel.BeginColor(), clTeal);
    QCOMPARE(Panel.EndColor(), clGreen);
    QVERIFY(!Panel.ParentDrag());
    QCOMPARE(Panel.Alignment(), taCenter);
    QCOMPARE(Panel.BevelOuter(), bvRaised);
    QCOMPARE(Panel.BevelInner(), bvNone);
    QCOMPARE(Panel.BevelWidth(), 1);
    // With 256 rows each band is one row, and the frame covers rows 0 and 255. The expected blue
    // follows from 128 + MulDiv(band, -128, 255): band 1 gives 128 - 1 = 127, band 254 gives 128 -
    // 127 = 1.
    Panel.resize(100, 256);
    const QImage Image = Render(Panel);
    // Inside the one-pixel frame: teal (0, 128, 128) at the top, green
    // (0, 128, 0) at the bottom; rows 1 and 254 are bands 1 and 254 of 256.
    QCOMPARE(QColor(Image.pixel(50, 1)), QColor(0, 128, 127));
    QCOMPARE(QColor(Image.pixel(50, 254)), QColor(0, 128, 1));
    QCOMPARE(Image.pixel(0, 100), Panel.palette().color(QPalette::Light).rgb());
    QCOMPARE(Image.pixel(99, 100), Panel.palette().color(QPalette::Dark).rgb());
}

void tst_gradient::banner()
{
    TfrmMain W;
    W.show();
    auto* Banner = Find<TGradientPanel>(&W, "GradientPanel1");
    QCOMPARE(Banner->height(), 29);
    QCOMPARE(Banner->width(), W.width());
    QCOMPARE(Banner->toolTip(), QString("Visit website"));
    QCOMPARE(Banner->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(Banner->Caption().startsWith("  "));
    QCOMPARE(Banner->FontColor(), clSilver);
    // With band edges at MulDiv(band, 29, 256), band 4 runs from 0.45, rounded to 0, to 0.57,
    // rounded to 1, and so fills row 0. Band 251 runs from 28.43 to 28.55, that is from 28 to 29.
    const QImage Image = Render(*Banner);
    // Only 29 of the 256 bands reach a row: row 0 is band 4, row 28 band 251.
    const int X = Image.width() - 2;
    QCOMPARE(QColor(Image.pixel(X, 0)), QColor(126, 126, 126));
    QCOMPARE(QColor(Image.pixel(X, 28)), QColor(2, 2, 2));
}

// The colour goes from begin to end and back. In 4 rows a half has two steps of 127.5: row 1 gives
// 128, row 2 the full 255, and row 3 is back at 128, so the begin colour does not return at the
// bottom. In 5 rows the end colour fills rows 2 and 3.
void tst_gradient::verticalCenter_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("reds");
    QTest::newRow("4 rows") << 4 << QList<int>{0, 128, 255, 128};
    QTest::newRow("5 rows") << 5 << QList<int>{0, 128, 255, 255, 128};
    QTest::newRow("2 rows") << 2 << QList<int>{0, 255};
    // Less than two rows: nothing is painted, what was there stays (blue).
    QTest::newRow("1 row") << 1 << QList<int>{0};
}

void tst_gradient::verticalCenter()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, reds);
    TGradientPanel Panel;
    Bare(Panel, QSize(6, rows), gsVertical, 0xFF0000, 0xFF0000);
    Render(Panel);
    Panel.SetGradientStyle(gsVerticalCenter);
    Panel.SetBeginColor(clBlack);
    Panel.SetEndColor(0x0000FF);
    const QImage Image = Render(Panel);
    QCOMPARE(RedOfRows(Image, 3), reds);
    // Blue left from the first rendering and newly painted black both have red 0, so the red
    // values alone cannot tell them apart.
    if (rows == 1)
        QCOMPARE(QColor(Image.pixel(3, 0)), QColor(0, 0, 255));
}

void tst_gradient::rectangleKeepsLastColumnAndRow()
{
    TGradientPanel Panel;
    // A grey ramp comes first: no grey equals the pure red that follows, so red in the last column
    // or row would show. Here these are column 399 and row 28; the rectangle gradient ends at
    // column 398 and row 27.
    Bare(Panel, QSize(400, 29), gsHorizontal, clBlack, 0xFFFFFF);
    const QImage Before = Render(Panel);
    Panel.SetGradientStyle(gsRectangle);
    Panel.SetBeginColor(0x0000FF);
    Panel.SetEndColor(0x0000FF);
    const QImage After = Render(Panel);
    for (int Y = 0; Y < 29; ++Y)
        QCOMPARE(After.pixel(399, Y), Before.pixel(399, Y));
    for (int X = 0; X < 400; ++X)
        QCOMPARE(After.pixel(X, 28), Before.pixel(X, 28));
    QCOMPARE(QColor(After.pixel(0, 0)), QColor(255, 0, 0));
    QCOMPARE(QColor(After.pixel(398, 27)), QColor(255, 0, 0));
}

void tst_gradient::horizontalOnNarrowImage()
{
    TGradientPanel Panel;
    // With band edges at MulDiv(band, 2, 256), band 63 starts at 0.49, rounded to 0, and ends at
    // 0.5, rounded to 1, so it fills column 0. Band 191 fills column 1 likewise, from 1.49 to 1.5.
    Bare(Panel, QSize(2, 3), gsHorizontal, clBlack, 0xFFFFFF);
    const QImage Image = Render(Panel);
    // Column 0 is band 63, column 1 band 191; the other bands are empty.
    QCOMPARE(QColor(Image.pixel(0, 1)), QColor(63, 63, 63));
    QCOMPARE(QColor(Image.pixel(1, 1)), QColor(191, 191, 191));
}

void tst_gradient::systemColourPaintsAsPlain()
{
    TGradientPanel Panel;
    Bare(Panel, QSize(8, 8), gsVertical, clBtnFace, clBtnFace);
    const QImage Image = Render(Panel);
    // The low three bytes of the system colour are taken as red 15, green 0, blue 0; the palette's
    // button colour is not looked up.
    QCOMPARE(QColor(Image.pixel(4, 4)), QColor(15, 0, 0));
}

// A corner goes with its vertical side: bottom-left has the colour of the left side, top-right
// that of the right. bvSpace paints like bvRaised.
void tst_gradient::bevelColours_data()
{
    QTest::addColumn<int>("outer");
    QTest::addColumn<int>("inner");
    QTest::addColumn<QString>("expected"); // left, top, right, bottom, bottom-left, top-right of the outer ring
    QTest::newRow("raised") << int(bvRaised) << int(bvNone) << "L L D D L D";
    QTest::newRow("space") << int(bvSpace) << int(bvNone) << "L L D D L D";
    QTest::newRow("lowered") << int(bvLowered) << int(bvNone) << "D D L L D L";
    QTest::newRow("inner lowered inside raised") << int(bvRaised) << int(bvLowered) << "L L D D L D";
}

void tst_gradient::bevelColours()
{
    QFETCH(int, outer);
    QFETCH(int, inner);
    QFETCH(QString, expected);
    TGradientPanel Panel;
    Bare(Panel, QSize(12, 12), gsVertical, clBlack, clBlack);
    Panel.SetBevelOuter(TBevelCut(outer));
    Panel.SetBevelInner(TBevelCut(inner));
    const QImage Image = Render(Panel);
    const QRgb L = Panel.palette().color(QPalette::Light).rgb(), D = Panel.palette().color(QPalette::Dark).rgb();
    auto Name = [&](QPoint P) {
        const QRgb C = Image.pixel(P);
        return C == L ? QString("L") : C == D ? QString("D") : QColor(C).name();
    };
    QStringList Seen;
    for (QPoint P : {QPoint(0, 5), QPoint(5, 0), QPoint(11, 5), QPoint(5, 11), QPoint(0, 11), QPoint(11, 0)})
        Seen << Name(P);
    QCOMPARE(Seen.join(' '), expected);
    if (inner == bvLowered) {
        // The inner ring lies directly inside, in its own colours.
        QCOMPARE(Name(QPoint(1, 5)), QString("D"));
        QCOMPARE(Name(QPoint(10, 5)), QString("L"));
        QCOMPARE(Name(QPoint(5, 5)), QColor(Qt::black).name());
    }
}

// x is the caption's shift from column 0. Two frames of width 2 take 4 pixels at each side, so at
// the right a room of 41 leaves 37. Centring halves the room and drops the fraction toward zero:
// 41 gives 20, -5 gives -2.
void tst_gradient::captionPlaces_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("bevels");
    QTest::addColumn<int>("widthLessText");
    QTest::addColumn<int>("x");
    QTest::newRow("left, no frame") << int(taLeftJustify) << 0 << 40 << 0;
    QTest::newRow("left inside two frames of 2") << int(taLeftJustify) << 2 << 40 << 4;
    QTest::newRow("right inside two frames of 2") << int(taRightJustify) << 2 << 41 << 41 - 4;
    QTest::newRow("centre, odd room") << int(taCenter) << 0 << 41 << 20;
    QTest::newRow("centre, wider than the panel") << int(taCenter) << 0 << -5 << -2;
}

void tst_gradient::captionPlaces()
{
    QFETCH(int, alignment);
    QFETCH(int, bevels);
    QFETCH(int, widthLessText);
    QFETCH(int, x);
    // Leading blanks keep the glyphs visible when x is negative.
    const QString Caption = "      HHH";
    auto Prepare = [&](TGradientPanel& Panel, int Width) {
        Bare(Panel, QSize(Width, 20), gsVertical, clBlack, clBlack);
        Panel.SetFontColor(0xFFFFFF);
        Panel.SetCaption(Caption);
    };
    // The reference paints the same caption from column 0. Its bright columns already include the
    // blanks and the glyphs' own margins, so subtracting them leaves the shift alone, whatever the
    // font.
    TGradientPanel Reference;
    const int TextWidth = QFontMetrics(Reference.Font()).horizontalAdvance(Caption);
    Prepare(Reference, TextWidth + 50);
    Reference.SetAlignment(taLeftJustify);
    const QPair<int, int> At0 = TextColumns(Render(Reference), 0, TextWidth + 50);

    TGradientPanel Panel;
    const int Width = TextWidth + widthLessText;
    Prepare(Panel, Width);
    Panel.SetAlignment(TAlignment(alignment));
    if (bevels) {
        Panel.SetBevelOuter(bvRaised);
        Panel.SetBevelInner(bvLowered);
        Panel.SetBevelWidth(bevels);
    }
    const QPair<int, int> Columns = TextColumns(Render(Panel), 2 * bevels, Width - 2 * bevels);
    QCOMPARE(Columns.first - At0.first, x);
    // The end of a caption wider than the panel is cut off.
    if (widthLessText > 0)
        QCOMPARE(Columns.second - At0.second, x);
}

void tst_gradient::repaintsOnlyOnChange()
{
    TGradientPanel Panel;
    Panel.resize(50, 20);
    Panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Panel));
    PaintCounter Counter;
    Panel.installEventFilter(&Counter);
    // The paints of showing the panel, and any still asked for, happen now:
    // a repaint that a change asks for is a posted event, delivered here.
    const auto DeliverPending = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    Panel.update();
    QTRY_VERIFY(Counter.Paints > 0);
    DeliverPending();
    Counter.Paints = 0;
    Panel.SetBeginColor(Panel.BeginColor());
    Panel.SetEndColor(Panel.EndColor());
    Panel.SetGradientStyle(Panel.GradientStyle());
    DeliverPending();
    QCOMPARE(Counter.Paints, 0);
    Panel.SetBeginColor(clGray);
    // This waits for the first paint. The delivery after it lets a second one arrive, so the last
    // comparison shows that one change costs one paint.
    QTRY_COMPARE(Counter.Paints, 1);
    DeliverPending();
    QCOMPARE(Counter.Paints, 1);
}

void tst_gradient::parentDrag()
{
    QWidget Window;
    auto* Panel = new TTestPanel(&Window);
    Panel->resize(100, 29);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QSignalSpy Clicks(Panel, &TCustomPanel::Click);
    QTest::mouseClick(Panel, Qt::LeftButton);
    QCOMPARE(Panel->Moves, 0);
    QCOMPARE(Clicks.count(), 1);
    // From here the left press itself starts the move, before the release; the right button must
    // leave the count at 1.
    Panel->SetParentDrag(true);
    QTest::mousePress(Panel, Qt::LeftButton);
    QCOMPARE(Panel->Moves, 1);
    QTest::mouseRelease(Panel, Qt::LeftButton);
    QTest::mousePress(Panel, Qt::RightButton);
    QTest::mouseRelease(Panel, Qt::RightButton);
    QCOMPARE(Panel->Moves, 1);
}

void tst_gradient::bannerClickOpensWebsite()
{
    const QUrl Address = QUrl::fromUserInput(WebsiteAddress());
    // Addresses of this scheme now go to the openWebsite slot instead of a browser.
    QDesktopServices::setUrlHandler(Address.scheme(), this, "openWebsite");
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    auto* Banner = Find<TGradientPanel>(&W, "GradientPanel1");
    QTest::mouseClick(Banner, Qt::LeftButton);
    QTest::mouseClick(Banner, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(Address.scheme());
    QCOMPARE(Opened, (QList<QUrl>{Address, Address}));
    // Equal but invalid addresses would pass the comparison too, so the address must also be valid
    // and name a host.
    QVERIFY(Address.isValid() && !Address.host().isEmpty());
}

QTEST_MAIN(tst_gradient)
#include "tst_gradient.moc"
