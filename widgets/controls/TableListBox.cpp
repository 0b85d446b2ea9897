#include "TableListBox.h"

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

TTableListBox::TTableListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setItemDelegate(new TTableListDelegate(this));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Any change of the entries or their order takes the failure marks away.
    const auto Clear = [this] { ClearMarks(); };
    connect(model(), &QAbstractItemModel::rowsInserted, this, Clear);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, Clear);
    connect(model(), &QAbstractItemModel::rowsMoved, this, Clear);
    connect(model(), &QAbstractItemModel::modelReset, this, Clear);
    connect(model(), &QAbstractItemModel::layoutChanged, this, Clear);
}

// The list's own destruction removes its rows: by then this part of the
// object is gone, and the model must no longer call it.
TTableListBox::~TTableListBox()
{
    disconnect(model(), nullptr, this, nullptr);
}

namespace {

constexpr int FailureRole = Qt::UserRole + 7;

} // namespace

void TTableListBox::MarkFailed(int Row, const QString& Message)
{
    QListWidgetItem* Entry = item(Row);
    if (!Entry)
        return;
    if (!Entry->data(FailureRole).toBool())
        ++FMarked;
    Entry->setData(FailureRole, true);
    Entry->setToolTip(Message);
}

void TTableListBox::ClearMarks()
{
    if (FMarked == 0)
        return;
    FMarked = 0;
    for (int Row = 0; Row < count(); ++Row)
        if (item(Row)->data(FailureRole).toBool()) {
            item(Row)->setData(FailureRole, QVariant());
            item(Row)->setToolTip(QString());
        }
}

bool TTableListBox::IsMarked(int Row) const
{
    const QListWidgetItem* Entry = item(Row);
    return Entry && Entry->data(FailureRole).toBool();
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
    QScopedPointer<QMimeData> Own(CreateDragData());
    return Data->data(DragFormat) == Own->data(DragFormat);
}

bool TTableListBox::Accepts(const QMimeData* Data) const
{
    return OnDragOver ? OnDragOver(Data) : false;
}

void TTableListBox::mousePressEvent(QMouseEvent* Event)
{
    FDragCandidate = false;
    FDeferredClick = false;
    if (Event->button() != Qt::LeftButton) {
        QListWidget::mousePressEvent(Event);
        return;
    }
    const Qt::KeyboardModifiers Mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    QListWidgetItem* Item = itemAt(Event->position().toPoint());
    const bool OnSelected = Item && Item->isSelected();
    FPressPos = Event->position().toPoint();
    if (Mods == Qt::ShiftModifier || (Mods.testFlag(Qt::ControlModifier) && !OnSelected)) {
        // Only changes the selection.
        QListWidget::mousePressEvent(Event);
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
    QListWidget::mousePressEvent(Event);
}

void TTableListBox::mouseMoveEvent(QMouseEvent* Event)
{
    if (FDragCandidate && (Event->buttons() & Qt::LeftButton)) {
        if ((Event->position().toPoint() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
            FDragCandidate = false;
            FDeferredClick = false;
            startDrag(Qt::MoveAction);
        }
        return;
    }
    QListWidget::mouseMoveEvent(Event);
}

void TTableListBox::mouseReleaseEvent(QMouseEvent* Event)
{
    const bool Deferred = FDeferredClick;
    FDragCandidate = false;
    FDeferredClick = false;
    if (Deferred && Event->button() == Qt::LeftButton) {
        // Released before a drag began: a plain click on the entry under the pointer.
        if (QListWidgetItem* Item = itemAt(Event->position().toPoint()))
            setCurrentItem(Item, QItemSelectionModel::ClearAndSelect);
        return;
    }
    QListWidget::mouseReleaseEvent(Event);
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
    if (Index.data(FailureRole).toBool()) {
        // The failed entry's error icon, in the row's height.
        static const QIcon Failed(QStringLiteral(":/icons/failed.svg"));
        const int Side = std::min(Opt.rect.height() - 2, 12);
        Failed.paint(Painter, QRect(Opt.rect.left() + 2, Opt.rect.top() + (Opt.rect.height() - Side) / 2, Side, Side));
        TextLeft += Side + 3;
    }
    Painter->drawText(Opt.rect.adjusted(TextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      Opt.text);
    if (Opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect Focus;
        Focus.QStyleOption::operator=(Opt);
        Focus.rect = Opt.rect;
        Focus.backgroundColor = Opt.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Base);
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, Painter, Opt.widget);
    }
    Painter->restore();
}

QStringList TTableListBox::Items() const
{
    QStringList Texts;
    Texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        Texts << item(i)->text();
    return Texts;
}

// Repainting is suspended for each change, so that the list repaints once.
void TTableListBox::MoveCurrent(int Step)
{
    const int From = currentRow();
    const int To = From + Step;
    if (From < 0 || To < 0 || To >= count())
        return;
    setUpdatesEnabled(false);
    const bool Selected = item(From)->isSelected();
    QListWidgetItem* Item = takeItem(From);
    insertItem(To, Item);
    Item->setSelected(Selected);
    setCurrentItem(Item, QItemSelectionModel::NoUpdate);
    setUpdatesEnabled(true);
}

void TTableListBox::DropCurrentAt(const QPoint& Point)
{
    const int Current = currentRow();
    if (Current < 0)
        return;
    int Target = count();
    if (viewport()->rect().contains(Point)) {
        const QModelIndex At = indexAt(Point);
        if (At.isValid())
            Target = At.row();
    }
    setUpdatesEnabled(false);
    insertItem(Target, item(Current)->text());
    delete takeItem(Target <= Current ? Current + 1 : Current);
    const int Moved = Target <= Current ? Target : Target - 1;
    setCurrentRow(Moved, QItemSelectionModel::ClearAndSelect);
    setUpdatesEnabled(true);
}

void TTableListBox::ApplyOrder(const std::vector<int>& Order)
{
    if (Order.empty() || std::is_sorted(Order.begin(), Order.end()))
        return;
    QListWidgetItem* Current = currentItem();
    setUpdatesEnabled(false);
    const size_t Count = static_cast<size_t>(count());
    std::vector<QListWidgetItem*> Items(Count);
    std::vector<char> Selected(Count);
    for (size_t i = Count; i-- > 0;) {
        Selected[i] = item(int(i))->isSelected();
        Items[i] = takeItem(int(i));
    }
    for (int Index : Order) {
        addItem(Items[size_t(Index)]);
        Items[size_t(Index)]->setSelected(Selected[size_t(Index)]);
    }
    if (Current)
        setCurrentItem(Current, QItemSelectionModel::NoUpdate);
    setUpdatesEnabled(true);
}
