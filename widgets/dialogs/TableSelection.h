#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "Catalogue.h"
#include "TableName.h"

class QMenu;

namespace Ui {
class TfrmTableSelect;
}

// The tables the dialog offers, each with a check box: the table's name
// (checkable) and its schema, as the database has them. A filter shows only
// the tables whose name or schema holds its text; checks stay while hidden.
// Rows are made as the view asks for them, so that tens of thousands of
// tables cost nothing to show.
class TOfferedTables : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TOfferedTables(QObject* Parent = nullptr);

    void SetTables(const QList<TCatalogueTable>& Tables);
    // Shows only the tables whose name or schema holds Text, without regard
    // to case; every table for an empty text.
    void SetFilter(const QString& Text);
    // Checks every table shown, or turns every shown one's check over.
    void CheckAllShown();
    void InvertShown();
    // The entries of the checked tables, shown or not, in the catalogue's order.
    QStringList CheckedEntries() const;
    // The same tables as the catalogue gave them.
    QList<TCatalogueTable> CheckedTables() const;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    void ShownChanged();
    QList<TCatalogueTable> FTables;
    std::vector<char> FChecked;
    // The tables shown, by their place in FTables.
    std::vector<int> FShown;
};

// Offers the database's base tables that are not listed yet, each with a
// check box; after OK, Selected holds the checked ones in row order.
class TfrmTableSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTableSelect(QWidget* parent = nullptr);
    ~TfrmTableSelect() override;

    // Shows Offered, the tables that TablesToOffer chose, in the list.
    void SetOffered(const QList<TCatalogueTable>& Offered);
    const QStringList& Selected() const { return FSelected; }
    // The checked tables as the catalogue gave them: schema, name and entry.
    const QList<TCatalogueTable>& SelectedTables() const { return FSelectedTables; }

    void done(int Result) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private slots:
    void pmiSelectAllClick();
    void InvertSelection1Click();

private:
    void FormCloseQuery(int Result);
    // Shows only the rows whose table or schema name holds the text,
    // without regard to case; every row for an empty text.
    void ApplyFilter(const QString& Text);

    std::unique_ptr<Ui::TfrmTableSelect> ui;
    QMenu* pmListView = nullptr;
    TOfferedTables* FOffered = nullptr;
    QStringList FSelected;
    QList<TCatalogueTable> FSelectedTables;
};

// Opens the dialog, modal, on the tables that TablesToOffer chose, and
// returns at once; Chosen runs with the checked entries after OK. Where none
// is left of a catalogue that is not empty, says so in a box instead.
void OfferTables(QWidget* Parent, const QList<TCatalogueTable>& Offered, bool CatalogueEmpty,
                 std::function<void(const QStringList& Selected)> Chosen);
// The same, Chosen receiving the checked tables as the catalogue gave them,
// so that a list adds them without reading their entries again.
void ChooseTables(QWidget* Parent, const QList<TCatalogueTable>& Offered, bool CatalogueEmpty,
                  std::function<void(const QList<TCatalogueTable>& Selected)> Chosen);
