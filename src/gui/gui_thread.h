// Running a piece of GUI work from any thread. Logic calls the UI port and the report reviewer
// from workers (the machining run, the loading pipeline), but Qt widgets live on the GUI thread
// only: a call from elsewhere is run there with a blocking queued call. The calling thread waits
// until the GUI thread's event loop (or a modal dialog's) takes the call, so the GUI thread must
// never wait for that worker.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace kovrane::gui {

// Runs `work` on the thread of `context` and returns when it is done.
template <typename Work>
void RunOnThreadOf(QObject* context, Work work) {
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, std::move(work), Qt::BlockingQueuedConnection);
}

}  // namespace kovrane::gui
