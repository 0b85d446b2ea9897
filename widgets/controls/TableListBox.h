#pragma once

#include "TableListModel.h"

#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

class QMimeData;

// The main window's table list, a view of the project's tables: fixed
// 15-pixel rows drawn by the list itself, extended selection, and drags that
// only ever move the current entry within the same list. What a drop does is
// left to the owner (OnDragDrop).
class TTableListBox : public QListView {
    Q_OBJECT
public:
    explicit TTableListBox(QWidget* parent = nullptr);

    void SetTables(TTableListModel* Tables);
    TTableListModel* Tables() const { return FTables; }
    int Count() const;
    int CurrentRow() const { return currentIndex().row(); }
    // Makes the row current and the only one selected.
    void SetCurrentRow(int Row);
    // The rows selected, in list order.
    QList<int> SelectedRows() const;
    // Moves the current entry by Step places (-1 up, +1 down) where there is
    // room, keeping it current and its selection as it was.
    void MoveCurrent(int Step);
    // The current entry lands directly above the entry at Point (viewport
    // coordinates), or at the end below the last entry or outside the list.
    void DropCurrentAt(const QPoint& Point);
    // Whether the drag carries entries of this very list.
    bool IsOwnDrag(const QMimeData* Data) const;
    // What a drag started from this list carries.
    QMimeData* CreateDragData() const;

    // Asked while a drag moves over the list: accept a drop of Data?
    std::function<bool(const QMimeData* Data)> OnDragOver;
    // A drop at Point, in the coordinates of the list's viewport.
    std::function<void(const QPoint& Point)> OnDragDrop;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void startDrag(Qt::DropActions SupportedActions) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    bool Accepts(const QMimeData* Data) const;
    // The project owns the list; it may go before the view does.
    QPointer<TTableListModel> FTables;

    // The left-button press that may become a drag.
    bool FDragCandidate = false;
    // A press on an entry already selected: the selection waits for the
    // release, which then acts as a plain click.
    bool FDeferredClick = false;
    QPoint FPressPos;
};

// Paints an entry: background, the error icon of a failed entry, then its
// text on one line, vertically centred, an ampersand drawn as itself.
class TTableListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int RowHeight = 15;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};
