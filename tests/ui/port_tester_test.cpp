// "Port Forwarding Tester" over a real model and a scripted gateway on loopback: the OK checks,
// the page it opens, the address pre-fill and what it tells about the port; and "View IP".

#include <sys/stat.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/app_model.h"
#include "core/config_file.h"
#include "support/fast_timings.h"
#include "support/loopback_server.h"
#include "support/mapping_builder.h"
#include "support/scripted_gateway.h"
#include "support/silent_alert.h"
#include "support/temp_dir.h"
#include "ui/desktop_test_support.h"
#include "ui/port_tester_dialog.h"
#include "ui/view_ip_dialog.h"

using namespace std::chrono_literals;

namespace zk::test {
namespace {

constexpr const char* kHost = "www.zelkora.net";

std::string entry(const std::string& external_port, const std::string& client,
                  const std::string& internal_port) {
    return soap_reply({"s:", "u:", ""}, "GetGenericPortMappingEntryResponse",
                      entry_fields(external_port, "TCP", internal_port, client, "zelkora"));
}

// A gateway that tells its address (203.0.113.7) and forwards `forwarded_port`; or, without
// search targets, one that never answers the search.
GatewayScript gateway_script(int forwarded_port, bool answers = true) {
    GatewayScript script;
    if (!answers) script.search_targets = {};
    script.description = description_xml("", std::string(kServiceWanIp), "/ctl/IPConn");
    script.external_address_reply =
        soap_reply({"s:", "u:", ""}, "GetExternalIPAddressResponse",
                   "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
    const std::string port = std::to_string(forwarded_port);
    script.entry_replies = {entry(port, "192.168.1.20", port)};
    // The reply for an index past that one entry; the tests expect the table listing to end there
    // with one entry.
    script.past_end_reply = soap_fault(713);
    return script;
}

// A program directory whose mapping "web" runs on a free loopback port, the model on it and a
// scripted gateway forwarding that port.
struct TesterDesktop {
    // Relies on declaration order: `port` is declared before `gateway`, so free_port() has run
    // before gateway_script reads it. `dir`, `fakes` and `alert` are likewise built before `model`
    // uses them.
    explicit TesterDesktop(bool gateway_answers = true)
        : port(free_port()), gateway(gateway_script(port, gateway_answers)) {
        // Mapping "web" listens on the free port. auto_start "Y" lets start_up start it, and
        // wait_for_starts makes the listener run before any test reads "Zelkora listens on port".
        PortMapping web = relay_mapping("TCP", "web", port, "127.0.0.1", 9);
        web.auto_start = "Y";
        save_configuration(dir.file("config.xml"), AppSettings{}, {web}, {});
        ::mkdir(dir.file("log").c_str(), 0700);
        // Built on the temp directory after config.xml and log/ exist there, so start_up reads the
        // saved mapping.
        model = std::make_unique<AppModel>(dir.dir(), fakes.sink, alert, fast_timings());
        model->start_up();
        model->wait_for_starts(30s);
    }
    // Explicitly destroys the dialog, which was given `*model`, before the model, whatever the
    // field order.
    ~TesterDesktop() {
        dialog.reset();
        model.reset();
    }

    // Shows the dialog non-modally and returns at once, so tests can poll its widgets while the
    // router query runs. A second call replaces the previous dialog.
    CCheck_Port* open() {
        dialog = std::make_unique<CCheck_Port>(*model, gateway.options(), kHost, fakes.seams);
        dialog->show();
        return dialog.get();
    }
    // Empty once the router's report has been taken.
    QLabel* status() const { return child<QLabel>(dialog.get(), "router_status"); }
    QLineEdit* address() const { return child<QLineEdit>(dialog.get(), "ip_address"); }
    QLineEdit* port_field() const { return child<QLineEdit>(dialog.get(), "port_number"); }
    // The dialog's text about the port now in the port field; it changes as that field is edited.
    QString knowledge() const {
        return child<QPlainTextEdit>(dialog.get(), "knowledge")->toPlainText();
    }
    void click_ok() const { child<QPushButton>(dialog.get(), "ok")->click(); }

    int port;
    TempDir dir;
    FakeSeams fakes;
    SilentAlert alert;
    ScriptedGateway gateway;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<CCheck_Port> dialog;
};

// Combo box texts in index order; an empty box gives an empty list.
QStringList items(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

}  // namespace

class PortTesterTest : public QObject {
    Q_OBJECT

private slots:
    void ok_refuses_input_data();
    void ok_refuses_input();
    void ok_opens_the_tester_page_data();
    void ok_opens_the_tester_page();
    void opening_fills_the_address_and_tells_about_the_port();
    void a_typed_address_is_kept();
    void without_a_gateway_the_address_stays_empty();
    void view_ip_lists_the_addresses_in_order_data();
    void view_ip_lists_the_addresses_in_order();
    void view_ip_opens_on_the_machine_addresses();
};

// Rows for each refusal: an empty or blank address gives the address message, and a port that is
// empty, 0 or above 65535 gives the port message.
void PortTesterTest::ok_refuses_input_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString bad_address = "invalid ip address, please reenter again!";
    const QString bad_port = "invalid port, please reenter again!";
    QTest::newRow("empty address") << ""
                                   << "8080" << bad_address;
    QTest::newRow("address of spaces only") << "   "
                                            << "8080" << bad_address;
    QTest::newRow("empty port") << "203.0.113.5"
                                << "" << bad_port;
    QTest::newRow("port 0") << "203.0.113.5"
                            << "0" << bad_port;
    QTest::newRow("port above 65535") << "203.0.113.5"
                                      << "70000" << bad_port;
}

// Waits for the router's report first, so the click is judged on the typed values alone. Then
// checks that exactly one "ERROR!" message appears, nothing is launched, the dialog stays open and
// both fields keep the typed text.
void PortTesterTest::ok_refuses_input() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, message);
    TesterDesktop d;
    d.open();
    QTRY_VERIFY_WITH_TIMEOUT(d.status()->text().isEmpty(), 30000);  // the router answered
    d.address()->setText(address);
    d.port_field()->setText(port);
    d.click_ok();
    QCOMPARE(d.fakes.sink.messages(), std::vector<std::string>{message.toStdString()});
    QCOMPARE(d.fakes.sink.titles(), std::vector<std::string>{"ERROR!"});
    QVERIFY(d.fakes.processes.launches.empty());
    QVERIFY(d.dialog->isVisible());
    QCOMPARE(d.address()->text(), address);
    QCOMPARE(d.port_field()->text(), port);
}

void PortTesterTest::ok_opens_the_tester_page_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("query");
    QTest::newRow("plain address and port") << "203.0.113.5"
                                            << "8080"
                                            << "?remote_address=203.0.113.5&port=8080";
    QTest::newRow("address that would add a query key")
        << "203.0.113.5&port=1#x"
        << "8080"
        << "?remote_address=203.0.113.5%26port%3D1%23x&port=8080";
    QTest::newRow("address with a space and a slash") << "a b/c"
                                                      << "443"
                                                      << "?remote_address=a%20b%2Fc&port=443";
}

void PortTesterTest::ok_opens_the_tester_page() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, query);
    TesterDesktop d;
    // Through the menu's entry point, modally, so the dialog's own loop runs the query.
    when_modal<CCheck_Port>([&](CCheck_Port* dialog) {
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(dialog, "router_status")->text().isEmpty(), 30000);
        child<QLineEdit>(dialog, "ip_address")->setText(address);
        child<QLineEdit>(dialog, "port_number")->setText(port);
        child<QPushButton>(dialog, "ok")->click();
        QVERIFY(!dialog->isVisible());
    });
    // Blocks in the modal dialog until the callback above clicks OK. Only then are the launched
    // command and the absence of messages checked.
    open_port_tester(*d.model, d.gateway.options(), kHost, d.fakes.seams, nullptr);
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open",
         "http://www.zelkora.net/port-forwarding-software/port_tester.pl" + query.toStdString()}};
    QCOMPARE(d.fakes.processes.launches, expected);
    QVERIFY(d.fakes.sink.messages().empty());
}

// Checks the state before the router answers (title, pending status, field limits of 5 and 49
// characters). Then checks how the knowledge text changes once the report arrives and as the port
// changes.
void PortTesterTest::opening_fills_the_address_and_tells_about_the_port() {
    TesterDesktop d;
    d.open();
    QCOMPARE(d.dialog->windowTitle(), QString("Port Forwarding Tester"));
    QCOMPARE(d.status()->text(), QString("Asking the router for its external address..."));
    QCOMPARE(d.port_field()->maxLength(), 5);
    QCOMPARE(d.address()->maxLength(), 49);
    // Typed before the router answers: the table is not known yet.
    d.port_field()->setText(QString::number(d.port));
    const QString port = QString::number(d.port);
    QCOMPARE(d.knowledge(), QString("Zelkora listens on port %1 (mapping \"web\").\n"
                                    "The router's table is unknown.\n")
                                .arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(d.status()->text().isEmpty(), 30000);  // the router answered
    QCOMPARE(d.address()->text(), QString("203.0.113.7"));
    QCOMPARE(d.knowledge(), QString("Zelkora listens on port %1 (mapping \"web\").\n"
                                    "The router forwards TCP %1 to 192.168.1.20:%1.\n")
                                .arg(port));
    // Another port: nobody listens on it and the router does not forward it.
    const int other = d.port == 65535 ? 65534 : d.port + 1;
    d.port_field()->setText(QString::number(other));
    QCOMPARE(d.knowledge(),
             QString("No running mapping listens on port %1: the tester will find it closed.\n"
                     "The router has no forwarding for port %1.\n")
                 .arg(other));
    // Letters never reach the port field.
    QTest::keyClicks(d.port_field(), "x");
    QCOMPARE(d.port_field()->text(), QString::number(other));
}

// The address is set before the report is delivered, and the report must not overwrite it. The
// port check afterwards proves the report was actually applied.
void PortTesterTest::a_typed_address_is_kept() {
    TesterDesktop d;
    d.open();
    // The report is delivered through the event loop, so this comes before it.
    d.address()->setText("198.51.100.9");
    QTRY_VERIFY_WITH_TIMEOUT(d.status()->text().isEmpty(), 30000);  // the router answered
    QCOMPARE(d.address()->text(), QString("198.51.100.9"));
    // Positive control: the report did arrive and was read.
    d.port_field()->setText(QString::number(d.port));
    QVERIFY(d.knowledge().contains("The router forwards TCP"));
}

void PortTesterTest::without_a_gateway_the_address_stays_empty() {
    // Uses a gateway that never answers the search. The status must still clear within 30 s,
    // leaving the address empty, the table unknown and no message shown.
    TesterDesktop d(false);
    d.open();
    QTRY_VERIFY_WITH_TIMEOUT(d.status()->text().isEmpty(), 30000);  // the router answered
    QVERIFY(d.address()->text().isEmpty());
    d.port_field()->setText(QString::number(d.port));
    QCOMPARE(d.knowledge(), QString("Zelkora listens on port %1 (mapping \"web\").\n"
                                    "The router's table is unknown.\n")
                                .arg(d.port));
    QVERIFY(d.fakes.sink.messages().empty());
}

// Rows cover several addresses, loopback alone and an empty list. The last row checks that an
// empty combo box has no current item (-1).
void PortTesterTest::view_ip_lists_the_addresses_in_order_data() {
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("two interfaces and loopback")
        << QStringList{"192.168.1.20", "10.0.0.7", "127.0.0.1"};
    QTest::newRow("loopback only") << QStringList{"127.0.0.1"};
    QTest::newRow("none") << QStringList{};
}

void PortTesterTest::view_ip_lists_the_addresses_in_order() {
    QFETCH(QStringList, addresses);
    std::vector<std::string> given;
    for (const QString& address : addresses)
        given.push_back(address.toStdString());
    // Built directly from the given list rather than from the machine's interfaces. The
    // external-address field and its label must stay hidden, and OK must accept the dialog.
    CView_IP dialog(given);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("View IP"));
    auto* list = child<QComboBox>(&dialog, "local_ip");
    QCOMPARE(items(list), addresses);
    QCOMPARE(list->currentIndex(), addresses.isEmpty() ? -1 : 0);
    QVERIFY(!child<QLineEdit>(&dialog, "external_ip")->isVisible());
    QVERIFY(!child<QLabel>(&dialog, "external_ip_label")->isVisible());
    child<QPushButton>(&dialog, "ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void PortTesterTest::view_ip_opens_on_the_machine_addresses() {
    QStringList shown;
    // Runs inside open_view_ip's modal loop, copies the listed addresses and closes the dialog
    // with cancel.
    when_modal<CView_IP>([&](CView_IP* dialog) {
        shown = items(child<QComboBox>(dialog, "local_ip"));
        child<QPushButton>(dialog, "cancel")->click();
    });
    // Lists this machine's real addresses, so the test only checks that loopback is present and
    // that the last entry is a 127.x address.
    open_view_ip(nullptr);
    QVERIFY(shown.contains("127.0.0.1"));
    QVERIFY(shown.last().startsWith("127."));
}

}  // namespace zk::test

// Runs every private slot as a test. Each `_data` slot supplies the rows for the slot of the same
// name without the suffix.
QTEST_MAIN(zk::test::PortTesterTest)
#include "port_tester_test.moc"
