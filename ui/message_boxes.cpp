/*
 * Shows a modal box with an OK button for a message, from any thread. On the sink's own thread the
 * box opens at once; from another thread the box is queued to the sink's thread, and waiting_
 * counts the queued boxes, dropping by one as each box closes. Once kMostWaiting boxes are
 * pending, further messages from other threads go to the event log instead of a box.
 */
#include "ui/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "net/event_log.h"

namespace zk {
namespace {

QMessageBox::Icon box_icon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::error: return QMessageBox::Critical;
        case MessageIcon::warning: return QMessageBox::Warning;
        case MessageIcon::information: return QMessageBox::Information;
        case MessageIcon::none: return QMessageBox::NoIcon;
    }
    // Reached only for a value outside the listed enumerators.
    return QMessageBox::NoIcon;
}

void show_box(const QString& text, const QString& title, MessageIcon icon) {
    // The active window, if any, is the box's parent.
    QMessageBox box(box_icon(icon), title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

}  // namespace

void QtMessageSink::show_message(std::string_view text, std::string_view title, MessageIcon icon) {
    const auto qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // An empty title falls back to the program's name.
    const auto qtitle = title.empty()
                            ? QStringLiteral("Zelkora")
                            : QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    if (QThread::currentThread() == thread()) {
        show_box(qtext, qtitle, icon);
        return;
    }
    // fetch_add returns the count before this call, so at most kMostWaiting boxes are ever queued.
    if (waiting_.fetch_add(1) >= kMostWaiting) {
        waiting_.fetch_sub(1);
        log_event("%.*s\n", static_cast<int>(text.size()), text.data());
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, qtext, qtitle, icon] {
            show_box(qtext, qtitle, icon);
            waiting_.fetch_sub(1);
        },
        Qt::QueuedConnection);
}

}  // namespace zk
