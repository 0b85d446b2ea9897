#include "Main.h"
#include "MainInternal.h"
#include "ui_Main.h"

#include "ADODB.h"
#include "ADODialogs.h"
#include "BatchPlan.h"
#include "BatchPreview.h"
#include "BatchRun.h"
#include "DatabaseSession.h"
#include "ErrorBox.h"
#include "Exceptions.h"
#include "EventLog.h"
#include "GradientPanel.h"
#include "Graphics.h"
#include "ModalDialog.h"
#include "PasswordMask.h"
#include "PreparedRun.h"
#include "Project.h"
#include "RecentProjects.h"
#include "DatabaseUrl.h"
#include "RunOptions.h"
#include "TableOperations.h"
#include "TableSelection.h"
#include "Template.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSaveFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

// How long a hint stays in the status bar before the file name comes back.
constexpr int StatusHintMilliseconds = 6000;

// The window's words for the run's settings, in the messages that name
// them: its commands and check boxes.
const TSettingWords WindowWords{QStringLiteral("\"Use Transaction - Rollback on error\""),
                                QStringLiteral("\"Check foreign keys at the end of the run\""),
                                QStringLiteral("Sort by Dependencies"), QStringLiteral("\"Restart identities\""),
                                QStringLiteral("\"Skip empty tables\"")};


} // namespace

QString InWords(const QString& Text)
{
    return Worded(Text, WindowWords);
}

QString WebsiteAddress()
{
    return QStringLiteral(CLEARHOLD_WEBSITE);
}

void ConfigureApplication()
{
    // Also names the user's settings file: ~/.config/Clearhold/Clearhold.conf.
    QApplication::setOrganizationName(QStringLiteral("Clearhold"));
    QApplication::setApplicationName(QStringLiteral("Clearhold"));
    QApplication::setDesktopFileName(QStringLiteral("clearhold"));
    QApplication::setApplicationVersion(QStringLiteral(CLEARHOLD_VERSION));
}

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMain>())
{
    ui->setupUi(this);
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate()
{
    setWindowTitle(QApplication::applicationName());
    setFont(FontOfPixels(TFace::Sans, 11));
    ui->TableList->setFont(FontOfPixels(TFace::Sans, 11, true));
    ui->EventLog->setFont(FontOfPixels(TFace::Mono, 13));
    ui->reSQL->setFont(FontOfPixels(TFace::Mono, 13));

    FSession = new TDatabaseSession(this);
    FSession->setObjectName(QStringLiteral("Session"));
    // The window edits the project in place: the list shows its tables, and
    // each control writes its value into it as the user changes it.
    FProject = std::make_unique<TProject>();

    // Checking the keys at the end needs the run in one transaction.
    connect(ui->cbTransaction, &QCheckBox::toggled, ui->cbDeferKeys, &QWidget::setEnabled);
    ui->cbDeferKeys->setEnabled(ui->cbTransaction->isChecked());
    // Retrying is safe only where a failed run left nothing done.
    for (QWidget* NeedsTransaction : {static_cast<QWidget*>(ui->seRetries), static_cast<QWidget*>(ui->lblRetries)}) {
        connect(ui->cbTransaction, &QCheckBox::toggled, NeedsTransaction, &QWidget::setEnabled);
        NeedsTransaction->setEnabled(ui->cbTransaction->isChecked());
    }

    // Shrunk to its least, the window still shows every control: the list
    // and the log keep a readable width, the splitter never hides either.
    ui->Splitter1->setChildrenCollapsible(false);
    ui->TableList->setMinimumSize(120, 100);
    ui->EventLog->setMinimumSize(160, 100);

    SetUpBanner();
    SetUpTableList();
    ConnectCommands();
    BindControls();
    FollowPalette();
    PlaceWindow();
    ProjectToForm();
}

void TfrmMain::SetUpBanner()
{
    TGradientPanel* Banner = ui->GradientPanel1;
    Banner->SetParentDrag(false);
    Banner->SetBeginColor(clGray);
    Banner->SetEndColor(clBlack);
    Banner->SetGradientStyle(gsVertical);
    Banner->SetAlignment(taLeftJustify);
    Banner->SetBevelOuter(bvNone);
    Banner->SetBevelInner(bvNone);
    Banner->SetCaption(QStringLiteral("  Clearhold Database Utilities (c) Kestrelmoor Software, New Zealand"));
    Banner->SetFont(FontOfPixels(TFace::Banner, 11));
    Banner->SetFontColor(clSilver);
    connect(Banner, &TGradientPanel::Click, this, &TfrmMain::GradientPanel1Click);

    // Drawn from the SVG at the screen's pixel ratio: sharp at any scale.
    ui->Image1->setPixmap(QIcon(QStringLiteral(":/emblem.svg")).pixmap(QSize(77, 77), devicePixelRatioF()));
    ui->Splitter1->setSizes({245, 850 - 245});
}

// The table list's drag and drop, its context menu and the keys that open it.
void TfrmMain::SetUpTableList()
{
    ui->TableList->SetTables(&FProject->Tables());
    ui->TableList->OnDragOver = [this](const QMimeData* Data) { return TableListDragOver(Data); };
    ui->TableList->OnDragDrop = WhenIdle(&TfrmMain::TableListDragDrop);

    pmTableList = new QMenu(this);
    pmTableList->setObjectName(QStringLiteral("pmTableList"));
    auto AddItem = [this](const char* Name, const QString& Caption, const QKeySequence& Shortcut,
                          void (TfrmMain::*Handler)()) {
        QAction* Item = pmTableList->addAction(Caption);
        Item->setObjectName(QString::fromLatin1(Name));
        if (!Shortcut.isEmpty()) {
            Item->setShortcut(Shortcut);
            // Active only while the list has the keyboard focus.
            Item->setShortcutContext(Qt::WidgetShortcut);
            ui->TableList->addAction(Item);
        }
        connect(Item, &QAction::triggered, this, WhenIdle(Handler));
        return Item;
    };
    pmMoveUp = AddItem("pmMoveUp", QStringLiteral("Move &Up"), QKeySequence(Qt::CTRL | Qt::Key_U), &TfrmMain::pmMoveUpClick);
    pmMoveDown = AddItem("pmMoveDown", QStringLiteral("Move Do&wn"), QKeySequence(Qt::CTRL | Qt::Key_D),
                         &TfrmMain::pmMoveDownClick);
    pmTableList->addSeparator()->setObjectName(QStringLiteral("N6"));
    pmDelete = AddItem("pmDelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete), &TfrmMain::pmDeleteClick);
    pmTableList->addSeparator()->setObjectName(QStringLiteral("N4"));
    pmiAutoArrange = AddItem("pmiAutoArrange", QStringLiteral("&Auto Arrange"), QKeySequence(),
                             &TfrmMain::pmiAutoArrangeClick);
    pmiSortByDependencies = AddItem("pmiSortByDependencies", QStringLiteral("Sort by De&pendencies..."), QKeySequence(),
                                    &TfrmMain::BatchSortByDependenciesClick);
    // The items' enabled state is for the open menu only: the shortcuts and
    // the side buttons work whatever it showed last time.
    connect(pmTableList, &QMenu::aboutToHide, this, [this] {
        for (QAction* Item : {pmMoveUp, pmMoveDown, pmDelete})
            Item->setEnabled(true);
    });
    connect(ui->TableList, &QWidget::customContextMenuRequested, this, &TfrmMain::pmTableListPopup);
    // The desktop's keys for a context menu, while the list has the focus:
    // the menu opens at the current entry.
    auto* KeyboardPopup = new QAction(ui->TableList);
    KeyboardPopup->setObjectName(QStringLiteral("pmTableListKeys"));
    KeyboardPopup->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    KeyboardPopup->setShortcutContext(Qt::WidgetShortcut);
    ui->TableList->addAction(KeyboardPopup);
    connect(KeyboardPopup, &QAction::triggered, this, [this] {
        const QModelIndex Current = ui->TableList->currentIndex();
        const QRect Place = Current.isValid() ? ui->TableList->visualRect(Current) : QRect();
        pmTableListPopup(Place.isValid() ? Place.bottomLeft() + QPoint(Place.height(), 0) : QPoint(0, 0));
    });
}

// Every button and menu item to its handler, and the run's timers.
void TfrmMain::ConnectCommands()
{
    connect(ui->btnReOrder, &QToolButton::clicked, this, &TfrmMain::btnReOrderClick);
    connect(ui->BatchAutoArrange, &QAction::triggered, this, &TfrmMain::pmiAutoArrangeClick);
    connect(ui->btnMoveUp, &QToolButton::clicked, this, &TfrmMain::btnMoveUpClick);
    connect(ui->btnMoveDown, &QToolButton::clicked, this, &TfrmMain::btnMoveDownClick);
    connect(ui->btnDelete, &QToolButton::clicked, this, &TfrmMain::btnDeleteClick);
    connect(ui->RemoveAllTables1, &QAction::triggered, this, WhenIdle(&TfrmMain::RemoveAllTables1Click));

    connect(ui->btnRun, &QPushButton::clicked, this, &TfrmMain::btnRunClick);
    connect(ui->BatchExecute, &QAction::triggered, this, &TfrmMain::BatchExecuteClick);
    connect(ui->btnStop, &QPushButton::clicked, this, &TfrmMain::btnStopClick);
    connect(ui->BatchStop, &QAction::triggered, this, &TfrmMain::BatchStopClick);
    connect(ui->FileSaveLog, &QAction::triggered, this, &TfrmMain::FileSaveLogClick);
    // Until the run has stopped, the cancel is repeated now and then.
    FStopTimer = new QTimer(this);
    FStopTimer->setInterval(250);
    connect(FStopTimer, &QTimer::timeout, this, [this] {
        if (FRun)
            FRun->CancelAgain();
        else
            FStopTimer->stop();
    });
    // The status bar follows the log view, once a frame.
    connect(ui->EventLog, &TEventLog::Flushed, this, &TfrmMain::ShowProgress);
    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(1000);
    connect(FProgressTimer, &QTimer::timeout, this, &TfrmMain::ShowProgress);
    connect(ui->FileExit, &QAction::triggered, this, &TfrmMain::FileExitClick);
    connect(ui->btnCS, &QPushButton::clicked, this, &TfrmMain::btnCSClick);
    connect(ui->ConnectionString1, &QAction::triggered, this, &TfrmMain::ConnectionString1Click);
    connect(ui->btnSelectTables, &QToolButton::clicked, this, &TfrmMain::btnTableSelectClick);
    connect(ui->BatchAddTables, &QAction::triggered, this, &TfrmMain::BatchAddTablesClick);
    connect(ui->BatchSortByDependencies, &QAction::triggered, this, WhenIdle(&TfrmMain::BatchSortByDependenciesClick));
    connect(ui->BatchPreview, &QAction::triggered, this, WhenIdle(&TfrmMain::BatchPreviewClick));
    connect(ui->FileNew, &QAction::triggered, this, WhenIdle(&TfrmMain::FileNewClick));
    connect(ui->FileOpen, &QAction::triggered, this, WhenIdle(&TfrmMain::FileOpenClick));
    connect(ui->FileSave, &QAction::triggered, this, &TfrmMain::FileSaveClick);
    connect(ui->FileSaveAs, &QAction::triggered, this, &TfrmMain::FileSaveAsClick);
    connect(ui->FileRecentMenu, &QMenu::aboutToShow, this, &TfrmMain::FileRecentMenuPopup);
    connect(ui->FileClearRecent, &QAction::triggered, this, [] { RecentProjects::Clear(); });
    connect(ui->HelpAbout, &QAction::triggered, this, &TfrmMain::HelpAboutClick);
    connect(ui->HelpAboutQt, &QAction::triggered, this, &TfrmMain::HelpAboutQtClick);
}

void TfrmMain::PlaceWindow()
{
    // The client area (banner, pages and status bar) is 850 by 570; the menu
    // bar comes on top of it.
    resize(850, 570 + ui->MainMenu->sizeHint().height());
    if (QScreen* Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
    // Where the user left the window and the splitter last time.
    const QSettings Settings;
    restoreGeometry(Settings.value(QStringLiteral("MainWindow/Geometry")).toByteArray());
    ui->Splitter1->restoreState(Settings.value(QStringLiteral("MainWindow/Splitter")).toByteArray());
    FitToScreen();
}

// The list's button strip and the splitter's handle are silver on a light
// palette; on a dark one, silver would glare, and they take the palette's
// own middle shade.
void TfrmMain::FollowPalette()
{
    const QPalette Palette = QApplication::palette();
    const bool Dark = Palette.color(QPalette::Window).lightness() < 128;
    const QColor Shade = Dark ? Palette.color(QPalette::Mid) : QColor(192, 192, 192);
    // The style sheet first: setting one polishes the children again.
    ui->Splitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }").arg(Shade.name()));
    QPalette Strip = ui->Panel5->palette();
    for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        Strip.setColor(Group, QPalette::Window, Shade);
    ui->Panel5->setPalette(Strip);
}

// On a small screen, or a large scale, the window is made to fit the
// screen's room for windows, its frame included, and moved inside it: the
// menu bar and the status bar must stay in reach. It never shrinks below
// what its controls need, nor grows.
void TfrmMain::FitToScreen()
{
    QScreen* Screen = screen();
    if (!Screen)
        return;
    const QRect Area = Screen->availableGeometry();
    const QRect Framed = frameGeometry();
    const QRect Inner = geometry();
    const QSize Frame(Framed.width() - Inner.width(), Framed.height() - Inner.height());
    const QSize Room = Area.size() - Frame;
    const QSize Fitted = size().boundedTo(Room).expandedTo(minimumSizeHint().boundedTo(Room));
    if (Fitted != size())
        resize(Fitted);
    const QSize Outer = Fitted + Frame;
    const int X = std::clamp(pos().x(), Area.left(), std::max(Area.left(), Area.right() + 1 - Outer.width()));
    const int Y = std::clamp(pos().y(), Area.top(), std::max(Area.top(), Area.bottom() + 1 - Outer.height()));
    if (QPoint(X, Y) != pos())
        move(X, Y);
}

bool TfrmMain::event(QEvent* Event)
{
    // Menu items would otherwise blank the status bar, which shows the
    // project's file name.
    if (Event->type() == QEvent::StatusTip)
        return true;
    if (Event->type() == QEvent::ApplicationPaletteChange || Event->type() == QEvent::PaletteChange)
        FollowPalette();
    // Once shown, the window manager's frame is known.
    if (Event->type() == QEvent::Show && !FFitted) {
        FFitted = true;
        QTimer::singleShot(0, this, [this] { FitToScreen(); });
    }
    return QMainWindow::event(Event);
}

void TfrmMain::ProjectToForm()
{
    ui->edtCS->setText(FProject->ConnectionString());
    ui->reSQL->setPlainText(FProject->CommandText().join(QLatin1Char('\n')));
    ui->cbTransaction->setChecked(FProject->Transaction());
    ui->cbReseed->setChecked(FProject->Reseed());
    ui->cbDeferKeys->setChecked(FProject->DeferKeys());
    ui->cbSkipEmpty->setChecked(FProject->SkipEmpty());
    ui->seRetries->setValue(FProject->Retries());
    ui->PageControl1->setCurrentIndex(0);
}

void TfrmMain::BindControls()
{
    // The box shows the string's passwords as asterisks unless it is being
    // edited; the project gets the real text.
    auto* Mask = new TPasswordMask(ui->edtCS);
    connect(Mask, &TPasswordMask::TextChanged, this, [this](const QString& Text) { FProject->SetConnectionString(Text); });
    connect(ui->reSQL, &QPlainTextEdit::textChanged, this,
            [this] { FProject->CommandText() = TemplateLines(ui->reSQL->toPlainText()); });
    connect(ui->cbTransaction, &QCheckBox::toggled, this, [this](bool On) { FProject->SetTransaction(On); });
    connect(ui->cbReseed, &QCheckBox::toggled, this, [this](bool On) { FProject->SetReseed(On); });
    connect(ui->cbDeferKeys, &QCheckBox::toggled, this, [this](bool On) { FProject->SetDeferKeys(On); });
    connect(ui->cbSkipEmpty, &QCheckBox::toggled, this, [this](bool On) { FProject->SetSkipEmpty(On); });
    connect(ui->seRetries, &QSpinBox::valueChanged, this, [this](int Value) { FProject->SetRetries(Value); });
}

void TfrmMain::SetState(TState State)
{
    FState = State;
    const bool Idle = State == TState::Idle;
    QWidget* const Editing[] = {ui->edtCS, ui->reSQL, ui->btnCS, ui->btnSelectTables, ui->btnReOrder,
                                ui->btnMoveUp, ui->btnMoveDown, ui->btnDelete, ui->btnRun};
    for (QWidget* Control : Editing)
        Control->setEnabled(Idle);
    // Stop cancels a login or a catalogue read that takes long, and stops a run.
    const bool Stoppable = !Idle;
    ui->btnStop->setEnabled(Stoppable);
    ui->BatchStop->setEnabled(Stoppable);
    switch (State) {
    case TState::Connecting:
        ui->StatusBar1->showMessage(QStringLiteral("Connecting to the database... (Stop or Esc cancels)"));
        break;
    case TState::ReadingCatalogue:
        ui->StatusBar1->showMessage(QStringLiteral("Reading the database... (Stop or Esc cancels)"));
        break;
    case TState::Idle:
        ShowFileName();
        emit BecameIdle();
        break;
    default:
        ShowProgress();
    }
}

void TfrmMain::StartJob(bool Reading, TWork Work, std::function<void(bool Succeeded)> Done,
                        std::function<void()> OnAbandoned, bool UseTransaction)
{
    auto Job = std::make_shared<TDatabaseSession::TJob>();
    // A database URL connects as its driver's string (a bad one throws, as a
    // refused key does).
    Job->ConnectionString = AsConnectionString(FProject->ConnectionString());
    Job->Work = std::move(Work);
    if (Reading)
        Job->Step = QStringLiteral("Cannot read the catalogue of");
    if (Reading)
        Job->OnConnected = [this] {
            if (FState == TState::Connecting)
                SetState(TState::ReadingCatalogue);
        };
    Job->OnDone = [this, Done = std::move(Done)](std::exception_ptr Failure) {
        FOnAbandoned = nullptr;
        SetState(TState::Idle);
        if (Done)
            HandleAction([&] { Done(!Failure); });
        JobEnded(Failure);
    };
    // What the string asks beyond connecting (a driver library named by its
    // path, keys not known for its driver) is asked about first, before the
    // busy state; a refusal throws, and No gives the job up.
    AskConnectionAllowance(
        Job->ConnectionString, UseTransaction,
        [this, Job, OnAbandoned](const TConnectionAllowance& Allowance) {
            Job->Allowance = Allowance;
            if (FState == TState::Idle && FSession->Start(std::move(*Job))) {
                FOnAbandoned = OnAbandoned;
                SetState(TState::Connecting);
            } else if (OnAbandoned) {
                OnAbandoned();
            }
        },
        OnAbandoned);
}

// Nothing has changed yet: the window is free at once, and the login or the
// read that goes on is left to end by itself.
void TfrmMain::AbandonJob()
{
    FSession->Abandon();
    const std::function<void()> Tidy = std::move(FOnAbandoned);
    FOnAbandoned = nullptr;
    SetState(TState::Idle);
    if (Tidy)
        Tidy();
}

void TfrmMain::JobEnded(std::exception_ptr Failure)
{
    if (Failure)
        HandleAction([Failure] { std::rethrow_exception(Failure); });
}

void TfrmMain::ShowFileName()
{
    // A project saved with --all-tables: the list shown is what that save
    // found, and the command line reads the catalogue again at each run.
    const bool Rule = FProject->ListRule().AllTables && !FProject->FileName().isEmpty();
    ui->StatusBar1->showMessage(
        Rule ? QStringLiteral("%1 (on the command line every table of the database, as at its save with "
                              "--all-tables)")
                   .arg(FProject->FileName())
             : FProject->FileName());
}

void TfrmMain::pmTableListPopup(const QPoint& At)
{
    const bool HasCurrent = ui->TableList->CurrentRow() >= 0;
    for (QAction* Item : {pmMoveUp, pmMoveDown, pmDelete})
        Item->setEnabled(HasCurrent);
    pmTableList->popup(ui->TableList->viewport()->mapToGlobal(At));
}

void TfrmMain::pmMoveUpClick()
{
    ui->TableList->MoveCurrent(-1);
}

void TfrmMain::pmMoveDownClick()
{
    ui->TableList->MoveCurrent(+1);
}

void TfrmMain::pmDeleteClick()
{
    const QList<int> Selected = ui->TableList->SelectedRows();
    if (Selected.isEmpty())
        return;
    // The selection cannot change while the box is up: it is modal.
    Confirm(QStringLiteral("Remove selected tables from list?"), [this, Selected] {
        if (FState == TState::Idle)
            FProject->Tables().Remove(Selected);
    });
}

void TfrmMain::btnMoveUpClick()
{
    pmMoveUpClick();
}

void TfrmMain::btnMoveDownClick()
{
    pmMoveDownClick();
}

void TfrmMain::btnDeleteClick()
{
    pmDeleteClick();
}

void TfrmMain::RemoveAllTables1Click()
{
    Confirm(QStringLiteral("Clear All Tables?"), [this] {
        if (FState == TState::Idle)
            FProject->SetTableList(QStringList());
    });
}

bool TfrmMain::TableListDragOver(const QMimeData* Data) const
{
    return ui->TableList->IsOwnDrag(Data);
}

void TfrmMain::TableListDragDrop(const QPoint& Point)
{
    ui->TableList->DropCurrentAt(Point);
}

void TfrmMain::btnReOrderClick()
{
    if (FState != TState::Idle)
        return;
    Confirm(QStringLiteral("Auto arrange table list based on foreign keys?"), [this] { ArrangeTableList(); });
}

void TfrmMain::ArrangeTableList()
{
    struct TResult {
        QList<TTableName> Tables;
        TArrangeOutcome Arranged;
    };
    auto Result = std::make_shared<TResult>();
    Result->Tables = FProject->Tables().Tables();
    StartJob(
        true,
        [Result](TADOConnection& Connection, TADOCommand&, const auto&) {
            ArrangeTables(Connection, Result->Tables, Result->Arranged);
        },
        [this, Result](bool Succeeded) {
            // The list takes the new order once, also after a failure part way.
            FProject->Tables().Reorder(Result->Arranged.Order);
            const int Downwards = Result->Arranged.Downwards;
            if (!Succeeded || Downwards == 0)
                return;
            // One pass may leave keys pointing the wrong way; say so, briefly.
            ShowStatusHint(Downwards == 1 ? QStringLiteral("1 foreign key still points downwards: Sort by Dependencies "
                                                           "orders them all")
                                          : QStringLiteral("%1 foreign keys still point downwards: Sort by "
                                                           "Dependencies orders them all")
                                                .arg(Downwards));
        });
}

void TfrmMain::BatchSortByDependenciesClick()
{
    if (FState != TState::Idle)
        return;
    Confirm(QStringLiteral("Sort table list so that every table comes before the tables it references?"),
            [this] { SortTableList(); });
}

void TfrmMain::SortTableList()
{
    struct TResult {
        QList<TTableName> Tables;
        TSortOutcome Sorted;
    };
    auto Result = std::make_shared<TResult>();
    Result->Tables = FProject->Tables().Tables();
    // As the run will run: keys checked at the commit order nothing within
    // its transaction.
    const bool InTransaction = FProject->Transaction();
    StartJob(
        true,
        [Result, InTransaction](TADOConnection& Connection, TADOCommand&, const auto&) {
            Result->Sorted = SortTables(Connection, Result->Tables, InTransaction);
        },
        [this, Result](bool Succeeded) {
            if (Succeeded)
                ShowSortOutcome(Result->Sorted);
        });
}

// Applies the sorted order, and says which tables it could not order.
void TfrmMain::ShowSortOutcome(const TSortOutcome& Sorted)
{
    FProject->Tables().Reorder(Sorted.Order);
    if (Sorted.Clean())
        return;
    QStringList Parts;
    if (!Sorted.Cycles.isEmpty()) {
        QStringList Named;
        for (const TDependencyOrder::TCycle& Cycle : Sorted.Cycles)
            Named << CycleText(Cycle);
        Parts << QStringLiteral("These tables reference each other in a cycle and cannot be emptied one by "
                                "one:\n\n%1\n\nThey keep their order, and the rest of the list is sorted.")
                     .arg(Named.join(QLatin1Char('\n')));
    }
    if (!Sorted.SelfReferencing.isEmpty())
        Parts << QStringLiteral("These tables reference themselves, and %1 checks each row as it is deleted, so "
                                "one delete of such a table can fail:\n\n%2")
                     .arg(Sorted.Dbms, Sorted.SelfReferencing.join(QLatin1Char('\n')));
    Parts << InWords(QStringLiteral("{defer-keys} empties them, as does one statement that empties them together."));
    ShowMessageBox(QMessageBox::Warning, QApplication::applicationName(), Parts.join(QStringLiteral("\n\n")), this);
}

// A message in the status bar for a few seconds; the file name comes back.
void TfrmMain::ShowStatusHint(const QString& Text)
{
    ui->StatusBar1->showMessage(Text);
    QTimer::singleShot(StatusHintMilliseconds, this, [this, Text] {
        if (ui->StatusBar1->currentMessage() == Text)
            ShowFileName();
    });
}

void TfrmMain::pmiAutoArrangeClick()
{
    btnReOrderClick();
}

void TfrmMain::GradientPanel1Click()
{
    OpenURL(WebsiteAddress());
}

namespace {

// An informative box with a link that opens in the browser.
QMessageBox* AboutBox(const char* Name, const QString& Title, const QString& Text, const QString& Details,
                      QWidget* Parent)
{
    auto* Box = new QMessageBox(QMessageBox::NoIcon, Title, Text, QMessageBox::Ok, Parent);
    Box->setObjectName(QLatin1String(Name));
    Box->setTextFormat(Qt::RichText);
    Box->setInformativeText(Details);
    if (auto* Label = Box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        Label->setOpenExternalLinks(true);
    return Box;
}

QString Link(const QString& Address)
{
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(Address.toHtmlEscaped());
}

} // namespace

void TfrmMain::HelpAboutClick()
{
    QMessageBox* Box = AboutBox(
        "AboutBox", QStringLiteral("About Clearhold"),
        QStringLiteral("<b>Clearhold %1</b>").arg(QApplication::applicationVersion().toHtmlEscaped()),
        QStringLiteral("<p>Empties, or otherwise processes with one SQL statement template, an ordered set of "
                       "tables of a database.</p>"
                       "<p>Copyright (c) 2026 Kestrelmoor Software. Released under the MIT License.</p>"
                       "<p>Built with Qt %1, running on Qt %2, which it uses under the GNU Lesser General Public "
                       "License version 3: Help &gt; About Qt.</p>"
                       "<p>%3</p>")
            .arg(QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()), Link(WebsiteAddress())),
        this);
    Box->setIconPixmap(QIcon(QStringLiteral(":/emblem.svg")).pixmap(QSize(64, 64), devicePixelRatioF()));
    OpenBox(Box);
}

// Qt's own about box runs a loop of its own; this one does not.
void TfrmMain::HelpAboutQtClick()
{
    QMessageBox* Box = AboutBox(
        "AboutQtBox", QStringLiteral("About Qt"),
        QStringLiteral("<b>This program uses Qt version %1.</b>").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("<p>Qt is a C++ toolkit for cross-platform application development.</p>"
                       "<p>Clearhold links the Qt libraries dynamically and uses them under the GNU Lesser General "
                       "Public License version 3, which lets you replace them with your own build of Qt.</p>"
                       "<p>Qt is a product of The Qt Company Ltd. See %1 for its licensing and %2 for its "
                       "sources.</p>")
            .arg(Link(QStringLiteral("https://www.qt.io/licensing/")), Link(QStringLiteral("https://code.qt.io/"))),
        this);
    Box->setIconPixmap(QIcon(QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png")).pixmap(64, 64));
    OpenBox(Box);
}

void TfrmMain::btnCSClick()
{
    if (FState != TState::Idle)
        return;
    HandleAction([this] {
        ConfigureConnectionString(QApplication::applicationName(), FProject->ConnectionString(),
                                  [this](bool Changed, const QString& NewConnectionString) {
                                      if (Changed && FState == TState::Idle)
                                          ui->edtCS->setText(NewConnectionString);
                                      // Only where the box can take the focus: enabled
                                      // and on the page showing.
                                      if (ui->edtCS->isEnabled() && ui->edtCS->isVisible())
                                          ui->edtCS->setFocus();
                                  });
    });
}

void TfrmMain::ConnectionString1Click()
{
    if (FState == TState::Idle)
        btnCSClick();
}

void TfrmMain::btnTableSelectClick()
{
    if (FState != TState::Idle)
        return;
    HandleAction([this] {
        // What to offer is worked out on the session's thread too: the list
        // cannot change meanwhile.
        struct TResult {
            QList<TTableName> Listed;
            TTableOffer Offer;
        };
        auto Result = std::make_shared<TResult>();
        Result->Listed = FProject->Tables().Tables();
        StartJob(
            true,
            [Result](TADOConnection& Connection, TADOCommand&, const auto&) {
                Result->Offer = OfferTables(Connection, Result->Listed);
            },
            [this, Result](bool Succeeded) {
                if (!Succeeded)
                    return;
                // The tables travel as the catalogue gave them.
                ChooseTables(this, Result->Offer.Offered, Result->Offer.CatalogueEmpty,
                             [this, Result](const QList<TCatalogueTable>& Selected) {
                                 if (FState == TState::Idle)
                                     FProject->Tables().AddNew(Selected, Result->Offer.Rules);
                             });
            });
    });
}

void TfrmMain::BatchAddTablesClick()
{
    btnTableSelectClick();
}

void TfrmMain::ClearProject()
{
    FProject->ClearAll();
    FSession->Close();
    ui->EventLog->ClearLog();
}

// The file dialogs are made when first needed: they cost the start of the
// program time that most sessions never get back. Qt's own dialogs, alike on
// every desktop.
QFileDialog* TfrmMain::ProjectDialog(bool Save)
{
    QFileDialog*& Dialog = Save ? SaveDialog : OpenDialog;
    if (!Dialog) {
        Dialog = new TFileDialog(this);
        Dialog->setObjectName(Save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
        Dialog->setWindowTitle(Save ? QStringLiteral("Save Project As") : QStringLiteral("Open Project"));
        Dialog->setOption(QFileDialog::DontUseNativeDialog);
        Dialog->setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        Dialog->setFileMode(QFileDialog::AnyFile);
        Dialog->setDefaultSuffix(QStringLiteral("clh"));
        Dialog->setNameFilter(QStringLiteral("Project Files (*.clh)"));
        Dialog->setSizeGripEnabled(true);
    }
    return Dialog;
}

void TfrmMain::FileNewClick()
{
    ClearProject();
    ProjectToForm();
    ShowFileName();
}

void TfrmMain::FileOpenClick()
{
    QFileDialog* Dialog = ProjectDialog(false);
    if (!FLastOpenName.isEmpty())
        Dialog->selectFile(FLastOpenName);
    OpenModal(
        Dialog,
        [this, Dialog](int Result) {
            if (Result != QDialog::Accepted || Dialog->selectedFiles().isEmpty() || FState != TState::Idle)
                return;
            FLastOpenName = Dialog->selectedFiles().constFirst();
            LoadProject(FLastOpenName);
        },
        false);
}

void TfrmMain::OpenProjectFile(const QString& FileName)
{
    HandleAction([&] { LoadProject(QFileInfo(FileName).absoluteFilePath(), true); });
}

// A file that fails to load leaves the project reset while the controls and
// the status bar still show the previous one. A file named outside the open
// dialog is named in the failure's message.
void TfrmMain::LoadProject(const QString& FileName, bool NameInFailure)
{
    FSession->Close();
    ui->EventLog->ClearLog();
    // A file that cannot be opened leaves what the window shows, unnamed:
    // Save then asks where to put it. A project file replaces every value.
    FProject->SetFileName(QString());
    if (NameInFailure)
        LoadProjectFileNamed(*FProject, FileName);
    else
        FProject->LoadFromFile(FileName);
    RecentProjects::Add(FileName);
    ProjectToForm();
    ShowFileName();
}

// The recent projects, numbered, then the item that clears them.
void TfrmMain::FileRecentMenuPopup()
{
    QMenu* Menu = ui->FileRecentMenu;
    for (QAction* Item : Menu->actions())
        if (Item != ui->FileClearRecent)
            delete Item;
    const QStringList Files = RecentProjects::Files();
    for (int i = 0; i < Files.size(); ++i) {
        QString Shown = Files[i];
        Shown.replace(QLatin1Char('&'), QLatin1String("&&"));
        auto* Item = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(Shown), Menu);
        Item->setObjectName(QStringLiteral("FileRecent%1").arg(i + 1));
        const QString FileName = Files[i];
        connect(Item, &QAction::triggered, this, [this, FileName] {
            if (FState == TState::Idle)
                OpenRecentProject(FileName);
        });
        Menu->insertAction(ui->FileClearRecent, Item);
    }
    if (!Files.isEmpty())
        Menu->insertSeparator(ui->FileClearRecent);
    ui->FileClearRecent->setEnabled(!Files.isEmpty());
}

void TfrmMain::OpenRecentProject(const QString& FileName)
{
    if (!QFileInfo::exists(FileName)) {
        RecentProjects::Remove(FileName);
        ShowMessageBox(QMessageBox::Warning, QApplication::applicationName(),
                       QStringLiteral("%1 no longer exists and was removed from the recent projects.").arg(FileName),
                       this);
        return;
    }
    HandleAction([&] { LoadProject(FileName, true); });
}

void TfrmMain::FileSaveClick()
{
    HandleAction([this] { SaveProject(); });
}

void TfrmMain::FileSaveAsClick()
{
    HandleAction([this] { SaveProjectAs(); });
}

void TfrmMain::SaveProject()
{
    const QString FileName = FProject->FileName();
    if (FileName.isEmpty() || !QFileInfo::exists(FileName)) {
        SaveProjectAs();
        return;
    }
    FProject->SaveToFile(FileName);
    RecentProjects::Add(FProject->FileName());
    ShowSaved();
}

// After a save; a file that others could read until now and that holds a
// password is no longer theirs to read, and the user is told.
void TfrmMain::ShowSaved()
{
    if (FProject->PermissionsNarrowed())
        ShowStatusHint(QStringLiteral("%1 is now readable by its owner only: its connection string holds a password")
                           .arg(FProject->FileName()));
    else
        ShowFileName();
}

void TfrmMain::SaveProjectAs()
{
    QFileDialog* Dialog = ProjectDialog(true);
    Dialog->selectFile(FProject->FileName());
    OpenModal(
        Dialog,
        [this, Dialog](int Result) {
            if (Result != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
                return;
            FProject->SaveToFile(Dialog->selectedFiles().constFirst());
            RecentProjects::Add(FProject->FileName());
            ShowSaved();
        },
        false);
}

void TfrmMain::FileExitClick()
{
    // During a run the program ends when the run does, in sight.
    if (FRun) {
        close();
        return;
    }
    SaveWindowState();
    QCoreApplication::quit();
}

// Where the window and its splitter are, for the next start.
void TfrmMain::SaveWindowState() const
{
    QSettings Settings;
    Settings.setValue(QStringLiteral("MainWindow/Geometry"), saveGeometry());
    Settings.setValue(QStringLiteral("MainWindow/Splitter"), ui->Splitter1->saveState());
}

void TfrmMain::closeEvent(QCloseEvent* Event)
{
    if (!FRun) {
        // A login or a catalogue read that goes on is given up.
        if (FState != TState::Idle)
            AbandonJob();
        SaveWindowState();
        QMainWindow::closeEvent(Event);
        return;
    }
    // The run goes on to its end with the window on screen, then the
    // program ends; Stop still works meanwhile.
    Event->ignore();
    setWindowTitle(QStringLiteral("%1 - closes when the run ends").arg(QApplication::applicationName()));
    SetState(TState::Closing);
}
