/*
 * Builds the main dialog and sends its buttons, keyboard shortcuts, list double-clicks and tray
 * commands to the AppModel, then re-reads the model into the list after every command.
 * Construction only builds widgets; start_up must follow it, because start_up creates the tray
 * icon, makes relay_ the model's observer, starts the model and the traffic sampler, and fills the
 * list. From then on the relay's changed signal calls refresh, which reloads list_ and re-derives
 * the enabled buttons from the first selected row. Row commands pass view row numbers to the model
 * as indices, except editing, which stores by the mapping's name. Closing only hides the window;
 * exit_program saves once, guarded by exiting_, and emits exited with whether the save worked.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "core/validation.h"
#include "net/event_log.h"
#include "ui/about_dialog.h"
#include "ui/add_port_dialog.h"
#include "ui/certificate_runner.h"
#include "ui/floating_window.h"
#include "ui/icons.h"
#include "ui/log_follower_window.h"
#include "ui/main_menu.h"
#include "ui/named_widgets.h"
#include "ui/operating_window.h"
#include "ui/refusal.h"
#include "ui/ssl_dialog.h"
#include "ui/traffic_sampler.h"
#include "ui/tray_icon.h"

namespace zk {
namespace {

// Stacks the buttons vertically inside a titled box; the layout is created on the box, so the box
// ends up owning the layout and the buttons added to it.
QGroupBox* make_group(const char* title, std::initializer_list<QPushButton*> buttons) {
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    for (auto* button : buttons)
        layout->addWidget(button);
    return group;
}

// The column's width: its design width, or wider when this desktop's font would cut its title
// or its longest usual text.
int column_width(const QTableView* view, int column) {
    // One sample text per column, in list order, standing for the widest value a cell usually
    // shows; an empty entry leaves that column to its title and design width.
    static constexpr const char* kLongestTexts[kListColumnCount] = {
        "", "TCP", "starting", "99999", "unlimited", "65535-65535", "", "65535-65535", "Y"};
    const auto title = kListColumnTitles[column];
    // Padding is two space widths plus 12 pixels; with a 4-pixel space that is 20 pixels added to
    // both the title and the sample text.
    const int padding = 2 * view->fontMetrics().horizontalAdvance(' ') + 12;
    // The title is measured with the header's own font metrics, which can differ from the cells'
    // font.
    const int title_width = view->horizontalHeader()->fontMetrics().horizontalAdvance(
                                QString::fromUtf8(title.data(), qsizetype(title.size()))) +
                            padding;
    const int text_width = view->fontMetrics().horizontalAdvance(kLongestTexts[column]) + padding;
    // The widest of the three wins: for example, a design width of 60, a title needing 75 and a
    // sample needing 40 give 75.
    return std::max({kListColumnWidths[column], title_width, text_width});
}

}  // namespace

// Builds every widget but does not observe or start the model; the list stays unfilled until
// start_up's refresh.
MainWindow::MainWindow(AppModel& model, DesktopSeams& seams, DesktopSetup setup, QWidget* parent)
    : QDialog(parent), model_(model), seams_(seams), setup_(std::move(setup)) {
    register_icons();
    setWindowTitle("Zelkora");
    setWindowIcon(QIcon(":/icons/zelkora.png"));
    // Adds a minimize button to the dialog's title bar.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    // The sampler is created first because floating_ and menu_ both take it by reference, and
    // menu_ also takes floating_.
    sampler_ = new TrafficSampler(setup_.timings.traffic_sample, this);
    certificates_ = new CertificateRunner(this);
    floating_ = std::make_unique<CTheTop>(*sampler_);
    // The callback lets a menu entry open the Add dialog prefilled with a suggested mapping.
    menu_ = new MainMenu(
        model_, relay_, seams_, setup_, *sampler_, *floating_,
        [this](const PortMapping& suggestion) { add_mapping_like(suggestion); }, this);
    menu_button_ = new QToolButton;
    menu_button_->setObjectName("menu_button");
    menu_button_->setIcon(QIcon(":/icons/zelkora.png"));
    menu_button_->setIconSize({32, 32});
    // The button's arrow opens menu_; the F10 action set up below opens it as well.
    menu_button_->setPopupMode(QToolButton::MenuButtonPopup);
    menu_button_->setMenu(menu_);
    menu_button_->setToolTip("Menu");
    auto* toolbar = new QToolBar;
    toolbar->addWidget(menu_button_);

    view_ = new QTableView;
    view_->setObjectName("mapping_list");
    // The view shows list_, a member of this window, so the model lives exactly as long as the
    // window.
    view_->setModel(&list_);
    view_->setShowGrid(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // Each row is the font's height plus 8 pixels.
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->horizontalHeader()->setHighlightSections(false);
    // The minimum width is both frame edges plus every column's width plus a vertical scroll bar,
    // so all columns fit without a horizontal scroll; e.g. a 1-pixel frame, columns summing to 700
    // and a 16-pixel scroll bar give 718.
    int list_width = 2 * view_->frameWidth();
    for (int c = 0; c < static_cast<int>(kListColumnCount); ++c) {
        const int width = column_width(view_, c);
        view_->setColumnWidth(c, width);
        list_width += width;
    }
    view_->setMinimumWidth(list_width + view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // Connected after setModel, which gives the view a new selection model; a connection made
    // before it would follow the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::update_buttons);
    // A double-click edits only when the Edit button is enabled, so it obeys the same rule as the
    // button.
    connect(view_, &QTableView::doubleClicked, this, [this] {
        if (edit_->isEnabled()) edit_mapping();
    });

    add_ = push_button("Add", "add");
    edit_ = push_button("Edit", "edit");
    delete_ = push_button("Delete", "delete");
    start_ = push_button("Start", "start");
    stop_ = push_button("Stop", "stop");
    tail_log_ = push_button("Tail Log", "tail_log");
    auto* help = push_button("Help", "help");
    auto* about = push_button("About", "about");
    auto* hide = push_button("Hide", "hide");
    auto* exit = push_button("Exit", "exit");
    connect(add_, &QPushButton::clicked, this, &MainWindow::add_mapping);
    connect(edit_, &QPushButton::clicked, this, &MainWindow::edit_mapping);
    connect(delete_, &QPushButton::clicked, this, &MainWindow::delete_mapping);
    connect(start_, &QPushButton::clicked, this, &MainWindow::start_mappings);
    connect(stop_, &QPushButton::clicked, this, &MainWindow::stop_mappings);
    connect(tail_log_, &QPushButton::clicked, this, &MainWindow::tail_log);
    connect(help, &QPushButton::clicked, this, &MainWindow::open_help);
    connect(about, &QPushButton::clicked, this, &MainWindow::open_about);
    connect(hide, &QPushButton::clicked, this, &MainWindow::hide_to_tray);
    connect(exit, &QPushButton::clicked, this, &MainWindow::exit_program);

    auto* side = new QVBoxLayout;
    side->addWidget(make_group("Port Mapping", {add_, edit_, delete_}));
    side->addWidget(make_group("Operation", {start_, stop_, tail_log_}));
    side->addStretch();
    // These four sit below the stretch, at the bottom of the side column.
    for (auto* button : {help, about, hide, exit})
        side->addWidget(button);
    auto* body = new QHBoxLayout;
    body->addWidget(view_, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(toolbar);
    layout->addLayout(body, 1);
    // The width is the layout's minimum, which includes the list's minimum width; the height
    // starts at 440.
    resize(minimumSizeHint().width(), 440);

    // The keys a keyboard user looks for; each does what its button does, when it may.
    const auto shortcut = [this](QKeySequence keys, QWidget* scope, QPushButton* button) {
        // WidgetWithChildrenShortcut makes each key act only while focus is inside its scope, so
        // Return and Delete work in the list but not elsewhere; clicking the button runs the same
        // slot as a mouse click.
        auto* action = new QAction(scope);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, button, [button] {
            if (button->isEnabled()) button->click();
        });
        scope->addAction(action);
    };
    shortcut(QKeySequence::New, this, add_);
    // Both the main Return key and the keypad Enter open the editor for the selected row.
    shortcut(QKeySequence(Qt::Key_Return), view_, edit_);
    shortcut(QKeySequence(Qt::Key_Enter), view_, edit_);
    shortcut(QKeySequence::Delete, view_, delete_);
    shortcut(QKeySequence::HelpContents, this, help);
    // F10 uses the default window-wide context, so it opens the menu from anywhere in the window.
    auto* open_menu = new QAction(this);
    open_menu->setShortcut(Qt::Key_F10);
    connect(open_menu, &QAction::triggered, menu_button_, &QToolButton::showMenu);
    addAction(open_menu);

    // The tray icon is made here but only created by start_up.
    tray_ = new TrayIcon(setup_.timings, this);
    connect(tray_, &TrayIcon::open_requested, this, &MainWindow::show_window);
    // The tray's exit removes the icon before taking the normal exit path.
    connect(tray_, &TrayIcon::exit_requested, this, [this] {
        tray_->remove();
        exit_program();
    });
    connect(&relay_, &ModelRelay::changed, this, &MainWindow::refresh);
    view_->setFocus();  // the arrow keys pick rows from the start
    update_buttons();
}

// Detaches the relay while it still exists, so the model is left with no pointer to it once the
// members are destroyed.
MainWindow::~MainWindow() {
    model_.set_observer(nullptr);
}

// The observer is set before the model starts, so reports raised during the model's start-up reach
// the window; refresh afterwards shows the rows that already exist. The floating window appears
// only when the settings' top_window flag is set.
void MainWindow::start_up() {
    tray_->create();
    model_.set_observer(&relay_);
    model_.start_up();
    refresh();
    sampler_->start();
    if (is_set(model_.settings().top_window)) floating_->show_at_top_right();
}

void MainWindow::refresh() {
    // The buttons are re-derived after the rows change, since a row's actions may have changed
    // with it.
    list_.set_rows(model_.list_rows());
    update_buttons();
}

// selectedRows gives one index per fully selected row in selection order; sorting makes commands
// run in list order, e.g. selecting row 4 and then row 1 yields {1, 4}.
std::vector<int> MainWindow::selected_rows() const {
    std::vector<int> rows;
    for (const auto& index : view_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int MainWindow::first_selected_row() const {
    const auto rows = selected_rows();
    return rows.empty() ? -1 : rows.front();
}

void MainWindow::update_buttons() {
    const int row = first_selected_row();
    // With no row selected the buttons take a default-constructed RowActions; otherwise the model
    // decides from the first selected row only, even when several rows are selected.
    const RowActions actions = row < 0 ? RowActions{} : model_.row_actions(row);
    start_->setEnabled(actions.start);
    stop_->setEnabled(actions.stop);
    edit_->setEnabled(actions.edit);
    delete_->setEnabled(actions.remove);
    tail_log_->setEnabled(actions.tail_log);
}

void MainWindow::open_ssl_settings(PortMapping& record, QWidget* parent) {
    // The dialog works on its own copy of the record; the caller's record is overwritten only on
    // acceptance, so Cancel leaves it as it was.
    CAddSSL dialog(record, seams_, *certificates_, model_.program_dir(), parent);
    if (dialog.exec() == QDialog::Accepted) record = dialog.mapping();
}

void MainWindow::add_mapping() {
    add_mapping_like(PortMapping{});
}

void MainWindow::add_mapping_like(const PortMapping& suggestion) {
    // No store function is passed, so after acceptance this method stores the record itself
    // through model_.add_mapping.
    CAddPort dialog(
        suggestion, model_.snapshot().mappings, seams_, {},
        [this](PortMapping& record, QWidget* parent) { open_ssl_settings(record, parent); }, this);
    dialog.check_as_new();
    if (dialog.exec() != QDialog::Accepted) return;
    // Any reason the model gives for refusing the new mapping is shown in an error box.
    show_refusal(seams_.messages, model_.add_mapping(dialog.mapping()));
    refresh();
}

void MainWindow::edit_mapping() {
    const int row = first_selected_row();
    // One snapshot serves both the bounds check and the name read, so they agree even if the model
    // changes meanwhile.
    const auto snapshot = model_.snapshot();
    if (row < 0 || row >= static_cast<int>(snapshot.mappings.size())) return;
    // By name: the web interface may move rows while the dialog is open.
    const std::string name = snapshot.mappings[row].name.str();
    // The same store function is handed to the dialog and used after acceptance, so both store by
    // name.
    auto store = [this, name](const PortMapping& record) {
        return model_.edit_mapping_named(name, record);
    };
    CAddPort dialog(
        snapshot.mappings[row], snapshot.mappings, seams_, store,
        [this](PortMapping& record, QWidget* parent) { open_ssl_settings(record, parent); }, this);
    // The list is refreshed even after Cancel, since rows may have changed while the dialog was
    // open.
    if (dialog.exec() == QDialog::Accepted) show_refusal(seams_.messages, store(dialog.mapping()));
    refresh();
}

// Only the first selected row is deleted, even when several are selected.
void MainWindow::delete_mapping() {
    const int row = first_selected_row();
    if (row < 0) return;
    show_refusal(seams_.messages, model_.delete_mapping(row));
    refresh();
}

void MainWindow::start_mappings() {
    // A row the model refuses to start shows its reason and is skipped without the CStart step.
    for (const int row : selected_rows()) {
        if (const auto error = model_.start_mapping(row)) {
            show_refusal(seams_.messages, error);
            continue;
        }
        // Once per row, however many ports it listens on.
        CStart(setup_.timings.operating, this).run({});
    }
    refresh();
}

void MainWindow::stop_mappings() {
    for (const int row : selected_rows()) {
        std::optional<std::string> error;
        // The stop itself happens in the callback given to run, which records the model's answer
        // in error for the refusal box that follows.
        CStart(setup_.timings.operating, this).run([&] { error = model_.stop_mapping(row); });
        show_refusal(seams_.messages, error);
    }
    refresh();
}

void MainWindow::tail_log() {
    const int row = first_selected_row();
    const auto snapshot = model_.snapshot();
    if (row < 0 || row >= static_cast<int>(snapshot.mappings.size())) return;
    const PortMapping& mapping = snapshot.mappings[row];
    // Nothing opens when the mapping's log is off or names no file.
    if (!is_set(mapping.enable_log) || mapping.log_file.empty()) return;
    // Each click opens another follower window, owned by this window.
    auto* follower = new LogFollowerWindow(mapping.log_file.str(), setup_.timings.log_follow, this);
    follower->show();
}

void MainWindow::open_help() {
    // The guide's path is program_dir with "help/index.html" appended directly.
    const std::string guide = model_.program_dir() + "help/index.html";
    // If the launch fails, the failure is only written to the event log; the user sees no box.
    if (!seams_.processes.launch({"xdg-open", guide}))
        log_event("cannot start xdg-open for %s\n", guide.c_str());
}

void MainWindow::open_about() {
    CAboutDlg(this).exec();
}

void MainWindow::hide_to_tray() {
    tray_->show_balloon("Zelkora is still running here",
                        "You can operate it by dobule-click your mouse left-button or "
                        "right-button");
    hide();
}

void MainWindow::show_window() {
    // showNormal restores a minimized or hidden window; raise and activateWindow bring it in front
    // and give it focus.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::exit_program() {
    // The Exit button, Esc and the tray can all reach this; the flag makes later calls return, so
    // the configuration is written and exited is emitted only once.
    if (exiting_) return;
    exiting_ = true;
    // save_at_exit returns an errno-style code, 0 on success; a failure is reported to the event
    // log and stderr, the exit goes on regardless, and exited(false) tells the receiver.
    const int error = model_.save_at_exit();
    if (error != 0) {
        log_event("cannot write %s: %s\n", model_.config_path().c_str(), std::strerror(error));
        std::fprintf(stderr, "zelkora: cannot write %s: %s\n", model_.config_path().c_str(),
                     std::strerror(error));
    }
    tray_->remove();
    floating_->hide_window();
    hide();
    emit exited(error == 0);
}

// Esc would normally close the dialog; here it takes the exit path instead.
void MainWindow::reject() {
    exit_program();
}

// The close event is always ignored, so the window manager never closes the dialog; it hides to
// the tray unless an exit is already under way.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!exiting_) hide_to_tray();
}

}  // namespace zk
