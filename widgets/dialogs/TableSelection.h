#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

#include "Catalogue.h"
#include "TableName.h"

class QMenu;
class TADOConnection;

namespace Ui {
class TfrmTableSelect;
}

// Offers the database's base tables that are not listed yet, each with a
// check box; after OK, Selected holds the checked ones in row order.
class TfrmTableSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTableSelect(QWidget* parent = nullptr);
    ~TfrmTableSelect() override;

    // Offers the tables that TablesToOffer chose; where none is left of a
    // catalogue that is not empty, says so instead.
    bool Execute(const QList<TCatalogueTable>& Offered, bool CatalogueEmpty);
    // The same, reading the catalogue on the calling thread.
    bool Execute(TADOConnection& AConnection, const QStringList& Current);
    const QStringList& Selected() const { return FSelected; }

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
    QStringList FSelected;
};
