#include "collection/taskpool.h"

#include <QHeaderView>
#include <QProgressBar>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"

// ---- TaskBase ----

TaskBase::TaskBase(QObject *parent) : QThread(parent) {}

TaskBase::~TaskBase()
{
    // A QThread destroyed while it runs ends the process; an owner going away first (the
    // collection widget, the list) therefore waits for the job to return.
    stopRequested.store(true);
    wait();
}

QString TaskBase::name()
{
    return QStringLiteral("Unknown");
}

void TaskBase::fail(const QString &reason)
{
    failureText = reason;
    aLog(fromQString(name() + " : " + reason));
}

// ---- TaskPoolControl ----

TaskPoolControl::TaskPoolControl(QWidget *parent) : QTreeWidget(parent)
{
    limit = QThread::idealThreadCount();
    if (limit < 1) limit = 1;
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColumnCount(2);
    setHeaderLabels({toQString(translate("Операция")), toQString(translate("Статус"))});
    statusTimer.setInterval(1000);
    connect(&statusTimer, &QTimer::timeout, this, &TaskPoolControl::slot_status_up);
}

TaskPoolControl::~TaskPoolControl()
{
    closing = true;
    stopAll();
    // Jobs still waiting are never started; every job is released with the table.
    const QList<TaskBase *> jobs = arrival;
    for (TaskBase *task : jobs) {
        forget(task);
        delete task;
    }
    statusTimer.stop();
}

void TaskPoolControl::addTask(TaskBase *task)
{
    if (!task || tasks.contains(task)) return;
    QTreeWidgetItem *row = new QTreeWidgetItem(this);
    QProgressBar *bar = new QProgressBar(this);
    bar->setAutoFillBackground(true);
    setItemWidget(row, 1, bar);
    row->setText(0, task->name());
    bar->setRange(0, 100);
    bar->setValue(0);

    tasks.insert(task, row);
    arrival.append(task);
    // A job destroyed by someone else (its parent widget going away) leaves the list at once;
    // the lambda keeps the pointer, never touching the half-destroyed object.
    connect(task, &QObject::destroyed, this, [this, task] { forget(task); });

    if (running < limit) start(task);
}

void TaskPoolControl::start(TaskBase *task)
{
    connect(task, &QThread::finished, this, &TaskPoolControl::slot_finished, Qt::QueuedConnection);
    started.insert(task, true);
    task->start();
    if (running == 0) statusTimer.start();
    ++running;
}

void TaskPoolControl::startWaiting()
{
    for (TaskBase *task : std::as_const(arrival)) {
        if (running >= limit) break;
        if (!started.contains(task)) start(task);
    }
}

void TaskPoolControl::forget(TaskBase *task)
{
    QTreeWidgetItem *row = tasks.value(task);
    if (!row) return;
    if (QWidget *bar = itemWidget(row, 1)) {
        removeItemWidget(row, 1);
        delete bar;
    }
    delete row;
    tasks.remove(task);
    arrival.removeOne(task);
    if (started.remove(task)) --running;
}

void TaskPoolControl::stopAll()
{
    for (TaskBase *task : std::as_const(arrival)) task->stopRequested.store(true);
    for (TaskBase *task : std::as_const(arrival))
        if (started.contains(task) && task->isRunning()) task->wait();
}

void TaskPoolControl::slot_status_up()
{
    for (TaskBase *task : std::as_const(arrival)) {
        QProgressBar *bar = qobject_cast<QProgressBar *>(itemWidget(tasks.value(task), 1));
        if (!bar) break;
        bar->setValue(task->progress.load(std::memory_order_relaxed));
    }
}

void TaskPoolControl::slot_finished()
{
    if (closing) return;
    // The sender is compared as a pointer only: it is looked up before it is ever used.
    QObject *from = sender();
    TaskBase *task = nullptr;
    for (TaskBase *candidate : std::as_const(arrival))
        if (static_cast<QObject *>(candidate) == from) task = candidate;
    if (!task || !started.contains(task)) return;

    forget(task);
    delete task;

    if (running < limit) startWaiting();
    if (running == 0) {
        statusTimer.stop();
        emit signal_empty();
    }
}
