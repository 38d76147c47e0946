/*
 * Dialog for adding or editing one port mapping: name, TCP or UDP, HTTP proxy, listen port or
 * range, destination address and port or range, session limit and autostart. The constructor
 * treats a record with an empty name as an add and any other record as an edit. It builds the
 * grid, fills it from the record and only then connects the reactions, so loading does not set off
 * the automatic destination filling. While the user types, the destination port follows the listen
 * port and the destination end follows the listen span. The HTTP proxy and smart route lock the
 * destination fields. accept gathers the fields with entered_mapping, validates them against the
 * table and stores result_.
 */
#include "ui/add_port_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <string>

#include "core/validation.h"
#include "ui/advanced_dialog.h"
#include "ui/named_widgets.h"
#include "ui/refusal.h"

namespace zk {
namespace {

// Indexes of the type combo box items, in the order the constructor adds them.
constexpr int kTcp = 0;
constexpr int kUdp = 1;

// Columns of the grid: label, first value, "to", last value, "single", "range".
constexpr int kLabelColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kToColumn = 2;
constexpr int kEndColumn = 3;
constexpr int kSingleColumn = 4;
constexpr int kRangeColumn = 5;
// Used for spans: a field that fills everything right of the label spans kColumns - kValueColumn =
// 5 columns.
constexpr int kColumns = 6;

// Controls that come and go keep their place, so the grid does not move under the user.
void keep_space_when_hidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

}  // namespace

CAddPort::CAddPort(const PortMapping& record, MappingTable table, DesktopSeams& seams,
                   std::function<std::optional<std::string>(const PortMapping&)> store_record,
                   std::function<void(PortMapping&, QWidget*)> open_ssl_settings, QWidget* parent)
    : QDialog(parent),
      record_(record),
      kind_(record.name.empty() ? EditKind::add : EditKind::edit),
      table_(std::move(table)),
      seams_(seams),
      store_record_(std::move(store_record)),
      open_ssl_settings_(std::move(open_ssl_settings)),
      name_(record_field<decltype(PortMapping::name)>("name")),
      type_(new QComboBox),
      http_proxy_(new QCheckBox("Run as a http proxy")),
      ssl_(new QPushButton("SSL Encryption")),
      listen_port_(record_field<decltype(PortMapping::listen_port)>("listen_port", true)),
      listen_to_(new QLabel("to")),
      listen_port_end_(
          record_field<decltype(PortMapping::listen_port_end)>("listen_port_end", true)),
      listen_single_(radio_button("single", "listen_single")),
      listen_range_(radio_button("range", "listen_range")),
      destination_ip_(record_field<decltype(PortMapping::destination_ip)>("destination_ip")),
      destination_port_(
          record_field<decltype(PortMapping::destination_port)>("destination_port", true)),
      destination_to_(new QLabel("to")),
      destination_port_end_(
          record_field<decltype(PortMapping::destination_port_end)>("destination_port_end", true)),
      destination_single_(radio_button("single", "destination_single")),
      destination_range_(radio_button("range", "destination_range")),
      max_sessions_(record_field<decltype(PortMapping::max_sessions)>("max_sessions", true)),
      auto_start_(new QCheckBox("auto port mapping when this software startup ")),
      advanced_(new CAdvanced(record_, seams, this)) {
    setWindowTitle("Add Port Mapping");
    type_->setObjectName("type");
    type_->addItems({"TCP", "UDP"});
    http_proxy_->setObjectName("http_proxy");
    ssl_->setObjectName("ssl");
    ssl_->setAutoDefault(false);
    // The destination end is never typed; recompute_destination_end and the proxy and smart route
    // code fill it.
    destination_port_end_->setReadOnly(true);
    auto_start_->setObjectName("auto_start");
    for (QWidget* widget : std::initializer_list<QWidget*>{
             listen_to_, listen_port_end_, destination_to_, destination_port_end_,
             destination_single_, destination_range_}) {
        keep_space_when_hidden(widget);
    }
    // Two exclusive pairs under one parent need groups of their own.
    auto* listen_kind = new QButtonGroup(this);
    listen_kind->addButton(listen_single_);
    listen_kind->addButton(listen_range_);
    auto* destination_kind = new QButtonGroup(this);
    destination_kind->addButton(destination_single_);
    destination_kind->addButton(destination_range_);

    // load_record must run before connect_reactions. Otherwise its setText on the listen port
    // would copy the stored listen port over the stored destination port.
    build_layout();
    load_record();
    connect_reactions();
}

void CAddPort::build_layout() {
    auto* grid = new QGridLayout;
    const auto add_label = [grid](int row, const char* text) {
        grid->addWidget(new QLabel(text), row, kLabelColumn);
    };
    const auto add_port_row = [&](int row, const char* label, QLineEdit* first, QLabel* to,
                                  QLineEdit* last, QRadioButton* single, QRadioButton* range) {
        add_label(row, label);
        grid->addWidget(first, row, kValueColumn);
        grid->addWidget(to, row, kToColumn);
        grid->addWidget(last, row, kEndColumn);
        grid->addWidget(single, row, kSingleColumn);
        grid->addWidget(range, row, kRangeColumn);
    };
    const int wide = kColumns - kValueColumn;

    add_label(0, "Name: ");
    grid->addWidget(name_, 0, kValueColumn, 1, wide);
    add_label(1, "Type: ");
    grid->addWidget(type_, 1, kValueColumn);
    // The proxy box spans kSingleColumn - kToColumn = 2 columns, the "to" and end columns.
    grid->addWidget(http_proxy_, 1, kToColumn, 1, kSingleColumn - kToColumn);
    // SSL takes the last two columns, under the single and range buttons.
    grid->addWidget(ssl_, 1, kSingleColumn, 1, 2);
    add_port_row(2, "Listen Port: ", listen_port_, listen_to_, listen_port_end_, listen_single_,
                 listen_range_);
    add_label(3, "Destination IP: ");
    grid->addWidget(destination_ip_, 3, kValueColumn, 1, wide);
    add_port_row(4, "Destination Port: ", destination_port_, destination_to_, destination_port_end_,
                 destination_single_, destination_range_);
    add_label(5, "Maximum Sessions:");
    grid->addWidget(max_sessions_, 5, kValueColumn);
    // The note spans 6 - 2 = 4 columns, from "to" to the right edge.
    grid->addWidget(new QLabel("unlimited if leave empty"), 5, kToColumn, 1, kColumns - kToColumn);
    grid->addWidget(auto_start_, 6, kLabelColumn, 1, kColumns);
    // A port has at most five digits; the fields need not stretch beyond a comfortable width.
    const int port_width = fontMetrics().horizontalAdvance("0000000000");
    for (QLineEdit* port : {listen_port_, listen_port_end_, destination_port_,
                            destination_port_end_, max_sessions_}) {
        port->setMinimumWidth(port_width);
    }
    grid->setColumnStretch(kValueColumn, 1);
    grid->setColumnStretch(kEndColumn, 1);

    auto* advanced = new QPushButton("Advanced");
    advanced->setObjectName("advanced");
    advanced->setAutoDefault(false);
    auto* ok = new QPushButton("OK");
    ok->setObjectName("ok");
    // OK is the default button. Advanced and CANCEL have autoDefault off, so Enter presses OK
    // rather than whichever button has focus.
    ok->setDefault(true);
    auto* cancel = new QPushButton("CANCEL");
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(advanced);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(advanced, &QPushButton::clicked, this, &CAddPort::open_advanced);
    // OK goes through the overridden accept, which validates before closing.
    connect(ok, &QPushButton::clicked, this, &CAddPort::accept);
    connect(cancel, &QPushButton::clicked, this, &CAddPort::reject);
    // The SSL callback receives record_ itself, and entered_mapping starts from a copy of record_,
    // so anything it writes there reaches the result.
    connect(ssl_, &QPushButton::clicked, this, [this] { open_ssl_settings_(record_, this); });
}

void CAddPort::load_record() {
    name_->setText(qtext(record_.name));
    // Any type other than "TCP" or empty selects UDP.
    type_->setCurrentIndex(record_.type == "TCP" || record_.type.empty() ? kTcp : kUdp);
    // Called directly because the combo's signal is not connected yet.
    type_changed();

    listen_port_->setText(qtext(record_.listen_port));
    // A type of "0" or empty means a single port; any other value means a range.
    const bool listen_single = record_.listen_port_type == "0" || record_.listen_port_type.empty();
    listen_single_->setChecked(listen_single);
    listen_range_->setChecked(!listen_single);
    listen_to_->setVisible(!listen_single);
    listen_port_end_->setVisible(!listen_single);
    // The destination choice between single and range is offered only for a listen range.
    destination_single_->setVisible(!listen_single);
    destination_range_->setVisible(!listen_single);
    // End texts are loaded only for ranges, so a single-port record leaves the end field empty.
    if (!listen_single) listen_port_end_->setText(qtext(record_.listen_port_end));

    destination_ip_->setText(qtext(record_.destination_ip));
    destination_port_->setText(qtext(record_.destination_port));
    const bool destination_single =
        record_.destination_port_type == "0" || record_.destination_port_type.empty();
    destination_single_->setChecked(destination_single);
    destination_range_->setChecked(!destination_single);
    destination_to_->setVisible(!destination_single);
    destination_port_end_->setVisible(!destination_single);
    if (!destination_single) destination_port_end_->setText(qtext(record_.destination_port_end));

    max_sessions_->setText(qtext(record_.max_sessions));
    // Only an empty value or "N" leaves autostart off; any other text turns it on.
    auto_start_->setChecked(record_.auto_start != "N" && !record_.auto_start.empty());
    smart_route_ = is_set(record_.enable_smart);

    // The proxy forces TCP and locks both the type and the destination. type_changed is called
    // again because the combo's signal is still unconnected.
    if (record_.http_proxy != "N" && !record_.http_proxy.empty()) {
        http_proxy_->setChecked(true);
        set_destination_enabled(false);
        type_->setCurrentIndex(kTcp);
        type_->setEnabled(false);
        type_changed();
    }
    // Smart route is configured in the web interface; here the destination is only shown.
    if (smart_route_) {
        // Smart route overrides a stored proxy flag. The proxy box is unchecked and disabled, and
        // the destination shows the placeholder with "0" ports.
        http_proxy_->setChecked(false);
        http_proxy_->setEnabled(false);
        set_destination_enabled(false);
        destination_ip_->setText(qtext(kSmartRoutePlaceholder));
        destination_port_->setText("0");
        destination_port_end_->setText("0");
    }
}

void CAddPort::connect_reactions() {
    connect(type_, &QComboBox::currentIndexChanged, this, &CAddPort::type_changed);
    connect(http_proxy_, &QCheckBox::clicked, this, &CAddPort::http_proxy_clicked);
    connect(listen_single_, &QRadioButton::clicked, this, &CAddPort::listen_single_clicked);
    connect(listen_range_, &QRadioButton::clicked, this, &CAddPort::listen_range_clicked);
    connect(destination_single_, &QRadioButton::clicked, this,
            &CAddPort::destination_single_clicked);
    connect(destination_range_, &QRadioButton::clicked, this, &CAddPort::destination_range_clicked);
    // A destination held by the HTTP proxy or by smart route is disabled and keeps its "0"
    // ports: the automatic filling applies only to a destination the user may edit.
    connect(listen_port_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!destination_port_->isEnabled()) return;
        destination_port_->setText(text);
        recompute_destination_end();
    });
    // A change to either listen end or to the first destination port recomputes the destination
    // end.
    connect(listen_port_end_, &QLineEdit::textChanged, this, &CAddPort::recompute_destination_end);
    connect(destination_port_, &QLineEdit::textChanged, this, &CAddPort::recompute_destination_end);
}

void CAddPort::type_changed() {
    // SSL is offered only for TCP, and only when a settings callback was supplied.
    ssl_->setEnabled(open_ssl_settings_ && type_->currentIndex() == kTcp);
}

void CAddPort::http_proxy_clicked(bool checked) {
    // Unchecking enables the fields again but leaves the placeholder and "0" texts for the user to
    // replace.
    set_destination_enabled(!checked);
    type_->setEnabled(!checked);
    if (!checked) return;
    // If the type was UDP, this emits currentIndexChanged and so runs type_changed.
    type_->setCurrentIndex(kTcp);
    destination_ip_->setText(qtext(kHttpProxyPlaceholder));
    destination_port_->setText("0");
    destination_port_end_->setText("0");
}

void CAddPort::listen_single_clicked() {
    // Going back to a single listen port also hides the whole destination range choice, whatever
    // was selected there. entered_mapping then stores both types as "0".
    for (QWidget* widget : std::initializer_list<QWidget*>{
             listen_to_, listen_port_end_, destination_single_, destination_range_, destination_to_,
             destination_port_end_}) {
        widget->hide();
    }
}

void CAddPort::listen_range_clicked() {
    listen_to_->show();
    listen_port_end_->show();
    // The new listen range starts with a span of zero.
    listen_port_end_->setText(listen_port_->text());
    destination_single_->show();
    destination_range_->show();
    // setChecked does not emit clicked, so destination_range_clicked is called directly to show
    // and fill the end.
    destination_range_->setChecked(true);
    destination_range_clicked();
}

void CAddPort::destination_single_clicked() {
    destination_to_->hide();
    destination_port_end_->hide();
}

void CAddPort::destination_range_clicked() {
    destination_to_->show();
    destination_port_end_->show();
    recompute_destination_end();
}

void CAddPort::recompute_destination_end() {
    // A disabled destination is held by the proxy or smart route, and its "0" end is left alone.
    if (!destination_port_->isEnabled()) return;
    const int first = text_to_int(text_of(listen_port_));
    const int last = text_to_int(text_of(listen_port_end_));
    // A negative span, such as listen 5000 to 4000, leaves the end as it was.
    if (last - first < 0) return;
    // Long digit strings read as the largest int; the sum of two of them needs more room.
    const long long destination = text_to_int(text_of(destination_port_));
    // Listen 1024 to 1030 with destination 8000 gives 8000 + (1030 - 1024) = 8006.
    destination_port_end_->setText(QString::number(destination + (last - first)));
}

void CAddPort::set_destination_enabled(bool enabled) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{destination_ip_, destination_single_, destination_range_,
                                         destination_port_, destination_port_end_}) {
        widget->setEnabled(enabled);
    }
}

void CAddPort::open_advanced() {
    // Only an accepted Advanced dialog with a store callback writes anything. store_record_
    // receives record_ as it stands, not the values in this dialog's fields, and any message it
    // returns is shown as a refusal.
    if (advanced_->exec() != QDialog::Accepted || !store_record_) return;
    show_refusal(seams_.messages, store_record_(record_));
}

PortMapping CAddPort::entered_mapping() const {
    // Starts from record_, so fields this dialog does not show are carried over unchanged.
    PortMapping entered = record_;
    entered.name = text_of(name_);
    entered.http_proxy = http_proxy_->isChecked() ? "Y" : "N";
    // Stored as the item text, "TCP" or "UDP", which load_record compares against.
    entered.type = type_->currentText().toStdString();
    entered.listen_port = text_of(listen_port_);
    entered.destination_ip = text_of(destination_ip_);
    entered.destination_port = text_of(destination_port_);
    entered.max_sessions = text_of(max_sessions_);
    // Ends not in use are stored empty.
    entered.listen_port_end = "";
    entered.destination_port_end = "";
    // A single listen port forces a single destination port, whatever the hidden radio buttons
    // hold.
    if (listen_single_->isChecked()) {
        entered.listen_port_type = "0";
        entered.destination_port_type = "0";
    } else {
        entered.listen_port_type = "1";
        entered.listen_port_end = text_of(listen_port_end_);
        entered.destination_port_type = destination_single_->isChecked() ? "0" : "1";
        if (!destination_single_->isChecked()) {
            entered.destination_port_end = text_of(destination_port_end_);
        }
    }
    entered.auto_start = auto_start_->isChecked() ? "Y" : "N";
    // store_values runs after the fields above, so anything it sets replaces them.
    advanced_->store_values(entered);
    // Written last, so store_values cannot change it; the value is always "1" or "0", however the
    // record spelled it.
    entered.enable_smart = smart_route_ ? "1" : "0";
    return entered;
}

void CAddPort::accept() {
    const PortMapping entered = entered_mapping();
    // Validation sees the whole table and whether this is an add or an edit. A refusal keeps the
    // dialog open and result_ unchanged.
    if (show_refusal(seams_.messages, validate_mapping(entered, table_, kind_))) return;
    result_ = entered;
    QDialog::accept();
}

}  // namespace zk
