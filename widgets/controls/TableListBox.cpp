/*
 * Shows a table list in a view whose entries can be reordered by dragging. The mouse handlers tell
 * a click from a drag, startDrag sends data that names this widget, and the drag events ask the
 * OnDragOver callback whether to accept and hand the drop point to OnDragDrop. The order itself
 * changes in the model, through Move, called by MoveCurrent and DropCurrentAt. The delegate paints
 * each row at a fixed height, with an icon for failed entries.
 */
#include "TableListBox.h"

#include "TableListModel.h"

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QString DragFormat = QStringLiteral("application/x-clearhold-table-list");

} // namespace

TTableListBox::TTableListBox(QWidget* parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view measure one item for all of them; the delegate's sizeHint keeps to this by
    // giving every row the same height.
    setUniformItemSizes(true);
    setItemDelegate(new TTableListDelegate(this));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

void TTableListBox::SetTables(TTableListModel* Tables)
{
    FTables = Tables;
    // The view does not delete the selection model that it replaces.
    QItemSelectionModel* Old = selectionModel();
    // Old has to be fetched before this call, which installs a new selection model, and deleted
    // after it, when the view no longer uses it.
    setModel(Tables);
    delete Old;
}

int TTableListBox::Count() const
{
    return FTables ? FTables->Count() : 0;
}

void TTableListBox::SetCurrentRow(int Row)
{
    if (FTables)
        selectionModel()->setCurrentIndex(FTables->index(Row), QItemSelectionModel::ClearAndSelect);
}

QList<int> TTableListBox::SelectedRows() const
{
    QList<int> Rows;
    if (!selectionModel())
        return Rows;
    for (const QModelIndex& Index : selectionModel()->selectedRows())
        Rows << Index.row();
    // The selection model does not promise list order, so callers get the rows sorted ascending.
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

// A drag names the list it came from by process and address, so a drag from
// another control, window or program is never taken for one of ours.
QMimeData* TTableListBox::CreateDragData() const
{
    auto* Data = new QMimeData;
    Data->setData(DragFormat, QByteArray::number(QCoreApplication::applicationPid()) + ':'
                                  + QByteArray::number(quintptr(this)));
    return Data;
}

bool TTableListBox::IsOwnDrag(const QMimeData* Data) const
{
    if (!Data || !Data->hasFormat(DragFormat))
        return false;
    // Builds what this list would send and compares the bytes, so the layout is known to
    // CreateDragData alone.
    QScopedPointer<QMimeData> Own(CreateDragData());
    return Data->data(DragFormat) == Own->data(DragFormat);
}

bool TTableListBox::Accepts(const QMimeData* Data) const
{
    // Without an OnDragOver callback every drag is refused.
    return OnDragOver ? OnDragOver(Data) : false;
}

void TTableListBox::mousePressEvent(QMouseEvent* Event)
{
    FDragCandidate = false;
    FDeferredClick = false;
    if (Event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(Event);
        return;
    }
    // Other modifiers, such as the keypad's, are masked out so that the comparison with Shift
    // alone below holds.
    const Qt::KeyboardModifiers Mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    const QModelIndex Item = indexAt(Event->position().toPoint());
    // Read before the base class handles the press, which may change the selection.
    const bool OnSelected = Item.isValid() && selectionModel()->isSelected(Item);
    FPressPos = Event->position().toPoint();
    if (Mods == Qt::ShiftModifier || (Mods.testFlag(Qt::ControlModifier) && !OnSelected)) {
        // Only changes the selection.
        QListView::mousePressEvent(Event);
        return;
    }
    FDragCandidate = true;
    if (OnSelected) {
        // The selection and the current entry stay as they are: a drag
        // moves the current entry, which need not be this one.
        FDeferredClick = true;
        setFocus(Qt::MouseFocusReason);
        return;
    }
    QListView::mousePressEvent(Event);
}

void TTableListBox::mouseMoveEvent(QMouseEvent* Event)
{
    if (FDragCandidate && (Event->buttons() & Qt::LeftButton)) {
        // Distance is the horizontal plus the vertical way: from (20, 30) to (24, 37) is 4 + 7 =
        // 11, enough for a start distance of 10. Shorter moves are swallowed, so the base class
        // starts no drag or selection of its own.
        if ((Event->position().toPoint() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared first, because startDrag blocks until the drag ends and the button's release
            // may not reach mouseReleaseEvent.
            FDragCandidate = false;
            FDeferredClick = false;
            startDrag(Qt::MoveAction);
        }
        return;
    }
    QListView::mouseMoveEvent(Event);
}

void TTableListBox::mouseReleaseEvent(QMouseEvent* Event)
{
    const bool Deferred = FDeferredClick;
    FDragCandidate = false;
    FDeferredClick = false;
    if (Deferred && Event->button() == Qt::LeftButton) {
        // Released before a drag began: a plain click on the entry under the pointer.
        const QModelIndex Item = indexAt(Event->position().toPoint());
        if (Item.isValid())
            selectionModel()->setCurrentIndex(Item, QItemSelectionModel::ClearAndSelect);
        // The base class never saw this press, so it is not given the release either.
        return;
    }
    QListView::mouseReleaseEvent(Event);
}

void TTableListBox::startDrag(Qt::DropActions)
{
    // The drop handler moves the entry itself; nothing is removed here
    // whatever the drag ends in.
    auto* Drag = new QDrag(this);
    Drag->setMimeData(CreateDragData());
    Drag->exec(Qt::MoveAction);
}

void TTableListBox::dragEnterEvent(QDragEnterEvent* Event)
{
    if (Accepts(Event->mimeData()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TTableListBox::dragMoveEvent(QDragMoveEvent* Event)
{
    if (Accepts(Event->mimeData()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TTableListBox::dropEvent(QDropEvent* Event)
{
    if (!Accepts(Event->mimeData())) {
        Event->ignore();
        return;
    }
    Event->acceptProposedAction();
    // The point is in viewport coordinates, as indexAt in DropCurrentAt needs it.
    if (OnDragDrop)
        OnDragDrop(Event->position().toPoint());
}

QSize TTableListDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    return QSize(QStyledItemDelegate::sizeHint(Option, Index).width(), RowHeight);
}

void TTableListDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QStyleOptionViewItem Opt = Option;
    // Fills the copy with the entry's text and font from the model; the option passed in is const.
    initStyleOption(&Opt, Index);
    const bool Selected = Opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup Group = (Opt.state & QStyle::State_Enabled)
        ? ((Opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
        : QPalette::Disabled;
    Painter->save();
    Painter->fillRect(Opt.rect, Opt.palette.brush(Group, Selected ? QPalette::Highlight : QPalette::Base));
    Painter->setFont(Opt.font);
    Painter->setPen(Opt.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
    int TextLeft = 2;
    if (Index.data(TTableListModel::FailedRole).toBool()) {
        // The failed entry's error icon, in the row's height.
        static const QIcon Failed(QStringLiteral(":/icons/failed.svg"));
        // In a row 16 high, Side is min(14, 12) = 12, the icon sits 2 below the row's top, and the
        // text starts at 2 + 12 + 3 = 17.
        const int Side = std::min(Opt.rect.height() - 2, 12);
        Failed.paint(Painter, QRect(Opt.rect.left() + 2, Opt.rect.top() + (Opt.rect.height() - Side) / 2, Side, Side));
        TextLeft += Side + 3;
    }
    Painter->drawText(Opt.rect.adjusted(TextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      Opt.text);
    if (Opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect Focus;
        // Copies just the common base part, such as state and palette, since the two options are
        // different derived types.
        Focus.QStyleOption::operator=(Opt);
        Focus.rect = Opt.rect;
        Focus.backgroundColor = Opt.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Base);
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, Painter, Opt.widget);
    }
    Painter->restore();
}

void TTableListBox::MoveCurrent(int Step)
{
    const int From = CurrentRow();
    const int To = From + Step;
    // A step past either end does nothing: with 5 entries, row 4 and a step of 1 give 5, which is
    // out of range.
    if (!FTables || From < 0 || To < 0 || To >= Count())
        return;
    // The move takes the selection and the current entry with it.
    FTables->Move(From, To);
}

void TTableListBox::DropCurrentAt(const QPoint& Point)
{
    const int Current = CurrentRow();
    if (!FTables || Current < 0)
        return;
    // A drop below the last entry or outside the viewport means the end of the list.
    int Target = Count();
    if (viewport()->rect().contains(Point)) {
        const QModelIndex At = indexAt(Point);
        if (At.isValid())
            Target = At.row();
    }
    // Target is counted with the entry still in place; taking it out shifts later rows up by one.
    // Dragging row 1 onto row 4 moves it to 3, just ahead of the entry it was dropped on. With 5
    // entries, a drop past the end gives 5 - 1 = 4, the last row. Dropped on itself, it stays.
    const int Moved = Target <= Current ? Target : Target - 1;
    FTables->Move(Current, Moved);
    // Leaves the moved entry as the sole selection, even if several were selected before.
    SetCurrentRow(Moved);
}
