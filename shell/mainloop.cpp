/*
 * Drives the program by polling Qt instead of calling QApplication::exec(). runMainLoop repeats
 * mainLoopIteration, and one guarded slot carries a posted action over to the next iteration,
 * where no slice is suspended.
 */
#include "shell/mainloop.h"

#include <QAction>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "acore/aworker.h"
#include "shell/mainwindow.h"

namespace {

// Guarded, so an action deleted after it was posted (a per-medium action of a platform that
// was switched away) is never triggered.
QPointer<QAction> gPendingAction;

constexpr int kIdleSleepMicros = 1000;

} // namespace

void postDeferredAction(QAction *action)
{
    gPendingAction = action;
}

QAction *pendingDeferredAction()
{
    return gPendingAction.data();
}

void fireDeferredAction()
{
    QAction *action = gPendingAction.data();
    gPendingAction.clear();
    // For a checkable action this also flips its checked state, as a click would.
    if (action) action->activate(QAction::Trigger);
}

void processEventsAndSleep(int microseconds)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (microseconds != 0) sleepMicros(microseconds);
}

QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/res/logo.svg"));
}

bool installQtTranslation(QCoreApplication &application, QTranslator &translator)
{
    const bool loaded =
        translator.load(QStringLiteral("qtbase_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    // The application keeps just the pointer, so the caller must keep the translator alive while
    // its texts are wanted.
    application.installTranslator(&translator);
    return loaded;
}

bool mainLoopIteration(MainWindow &window)
{
    fireDeferredAction();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Tested after the events, since an accepted close hides the window there and no slice may
    // follow. A minimised window still counts as visible.
    if (!window.isVisible()) return false;
    if (!window.mainWindowTick()) sleepMicros(kIdleSleepMicros);
    return true;
}

void runMainLoop(MainWindow &window)
{
    while (mainLoopIteration(window)) {}
}
