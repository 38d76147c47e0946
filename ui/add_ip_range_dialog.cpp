/*
 * Dialog that asks for the first and last address of an IP range and keeps the pair only after
 * complete_ip_range accepts it. The constructor limits both fields to the storage size of an
 * IpRange end and watches focus on the "To" field. accept builds an IpRange from the two texts,
 * reports any refusal through the message sink and stays open, and otherwise stores the range and
 * closes.
 */
#include "ui/add_ip_range_dialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/validation.h"
#include "ui/dialog_buttons.h"
#include "ui/refusal.h"

namespace zk {

CAdd_IP_Range::CAdd_IP_Range(MessageSink& messages, QWidget* parent)
    : QDialog(parent), messages_(messages), from_(new QLineEdit), to_(new QLineEdit) {
    setWindowTitle("Add IP Range");
    // Each end is stored in a 50-byte field of the range.
    constexpr int kMaxLength = static_cast<int>(decltype(IpRange::start)::capacity) - 1;
    from_->setObjectName("from");
    from_->setMaxLength(kMaxLength);
    to_->setObjectName("to");
    to_->setMaxLength(kMaxLength);
    // The dialog receives the To field's events first, in eventFilter below.
    to_->installEventFilter(this);

    auto* fields = new QFormLayout;
    fields->addRow("From: ", from_);
    fields->addRow("To: ", to_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(dialog_buttons(this, "CANCEL"));
    from_->setMinimumWidth(fontMetrics().horizontalAdvance("255.255.255.255") * 2);
}

bool CAdd_IP_Range::eventFilter(QObject* watched, QEvent* event) {
    if (watched == to_ && event->type() == QEvent::FocusIn && !from_->text().isEmpty()) {
        to_->setText(from_->text());
    }
    // The event is passed on and never consumed, so the field still takes focus normally.
    return QDialog::eventFilter(watched, event);
}

void CAdd_IP_Range::accept() {
    IpRange entered;
    entered.start = from_->text().toStdString();
    entered.end = to_->text().toStdString();
    // A true result leaves the dialog open and range_ unchanged.
    if (show_refusal(messages_, complete_ip_range(entered))) return;
    range_ = entered;
    QDialog::accept();
}

}  // namespace zk
