/*
 * Dialog for one often-used ports entry: an application name, a TCP port list and a UDP port list.
 * named_field builds each line edit with an object name. entered gathers the three texts into a
 * PortsEntry. accept validates that entry, reports any refusal through the seams' message sink and
 * keeps the dialog open, or stores the entry in result_ and closes.
 */
#include "ui/add_often_port_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/validation.h"
#include "ui/dialog_buttons.h"
#include "ui/named_widgets.h"
#include "ui/refusal.h"

namespace zk {
namespace {

QLineEdit* named_field(const char* object_name) {
    auto* field = new QLineEdit;
    field->setObjectName(object_name);
    return field;
}

}  // namespace

CAdd_Often_Port::CAdd_Often_Port(DesktopSeams& seams, QWidget* parent)
    : QDialog(parent),
      seams_(seams),
      name_(named_field("application_name")),
      tcp_ports_(named_field("tcp_ports")),
      udp_ports_(named_field("udp_ports")) {
    setWindowTitle("Add Often Used Ports");
    // Wide enough for 32 wide characters.
    name_->setMinimumWidth(fontMetrics().horizontalAdvance(QString(32, 'M')));
    auto* form = new QFormLayout;
    form->addRow("Application Name: ", name_);
    form->addRow("TCP Ports: ", tcp_ports_);
    form->addRow("UDP Ports: ", udp_ports_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (const char* note :
         {"Notice:", "port range divided with '-' and multi-ports divided with ','",
          "example:443,1024-5000,5190 "}) {
        layout->addWidget(new QLabel(note));
    }
    layout->addWidget(dialog_buttons(this, "Cancel"));
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

PortsEntry CAdd_Often_Port::entered() const {
    return {text_of(name_), text_of(tcp_ports_), text_of(udp_ports_)};
}

void CAdd_Often_Port::accept() {
    const PortsEntry entry = entered();
    // On a refusal the dialog stays open and result_ keeps its earlier value.
    if (show_refusal(seams_.messages, validate_ports_entry(entry))) return;
    result_ = entry;
    QDialog::accept();
}

}  // namespace zk
