// The collection's background jobs and the dock that runs them.
//
// TaskBase is one long operation on a dump (identifying, packing, ripping) running on a thread
// of its own. Its progress and stop request are the only fields shared with the GUI thread;
// each is a single atomic value that carries no other data with it: the job writes the
// progress and polls the stop request, the list reads the one and writes the other. A job
// reports its result by a queued signal of its own class, emitted before its thread ends, so
// the receiver sees it before the list learns that the thread has finished.
//
// TaskPoolControl is the dock "Фоновые задачи": one row per job with a progress bar, at most
// `limit` jobs running at once (the processor threads of the machine), waiting jobs started
// in the order they arrived as running ones end, finished jobs deleted, and signal_empty
// when nothing runs any more (the main window then saves the configuration). The list, its
// rows and its slots live on the GUI thread.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>

class TaskBase : public QThread {
    Q_OBJECT

public:
    // Jobs are made with the collection widget as their parent; a job still running when it is
    // destroyed is asked to stop and waited for, so its thread never outlives its object.
    explicit TaskBase(QObject *parent = nullptr);
    ~TaskBase() override;

    // The text of the job's row.
    virtual QString name();

    // Percent done, 0 to 100; written by the job, read for display.
    std::atomic<int> progress{0};
    // Set by the list to ask the job to end early; polled by the job.
    std::atomic<bool> stopRequested{false};

    // Why the job ended without its result; empty while it runs and after a success. Written
    // on the job's thread before it ends, read once its thread has finished.
    const QString &failure() const { return failureText; }

protected:
    // Records why the job ends without a result and writes it as a debug line.
    void fail(const QString &reason);
    void setProgress(int percent) { progress.store(percent, std::memory_order_relaxed); }
    bool stopping() const { return stopRequested.load(std::memory_order_relaxed); }

private:
    QString failureText;
};

class TaskPoolControl : public QTreeWidget {
    Q_OBJECT

public:
    explicit TaskPoolControl(QWidget *parent = nullptr);
    ~TaskPoolControl() override;

    // Adds a row and starts the job when a place is free; the list owns the job from now on.
    void addTask(TaskBase *task);
    // Asks every listed job to stop and waits for the running ones to return.
    void stopAll();

    // Jobs running at once: QThread::idealThreadCount(), at least 1.
    int limit;
    // Started jobs whose end has not been handled yet.
    int running = 0;
    // Set when the destructor starts; no job is started or deleted by a signal after that.
    bool closing = false;
    // Refreshes the bars once a second while jobs run.
    QTimer statusTimer;
    // Every job added and not yet finished, started or waiting, with its row.
    QHash<TaskBase *, QTreeWidgetItem *> tasks;

signals:
    void signal_empty();

public slots:
    void slot_status_up();
    void slot_finished();

private:
    // Jobs in the order they were added; waiting ones start in this order.
    QList<TaskBase *> arrival;
    // Jobs whose thread has been started.
    QHash<TaskBase *, bool> started;

    void start(TaskBase *task);
    // Drops the row and the bookkeeping of a job (not the job itself).
    void forget(TaskBase *task);
    void startWaiting();
};
