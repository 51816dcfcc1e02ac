// The program's own loop and its two small services. The loop runs on the GUI thread and
// interleaves Qt event processing with emulation slices; a slice runs only when the audio
// output has consumed a buffer, so the sound card's clock paces the emulation.
//
// What may run where: every Qt handler runs between slices, or nested inside a slice while
// the frontend waits at a debugger break point (it calls processEventsAndSleep). A handler
// that would delete or replace the running machine must not act from inside such a wait: it
// posts its action as the deferred action, which the loop fires when it has control again.
#pragma once

#include <QIcon>

class QAction;
class QCoreApplication;
class QTranslator;
class MainWindow;

// Stores the action to be triggered at the start of the next loop iteration, replacing any
// action posted before (one slot, not a queue). A null action clears the slot.
void postDeferredAction(QAction *action);
// The posted action, or null.
QAction *pendingDeferredAction();
// Takes the posted action out of the slot, then triggers it: an action posted while this one
// runs waits for the next iteration instead of being lost. Nothing happens when the slot is
// empty.
void fireDeferredAction();
// Processes every pending Qt event, then sleeps the given microseconds (0: no sleep).
void processEventsAndSleep(int microseconds);
// The program's icon.
QIcon applicationIcon();
// Loads Qt's own Russian texts (the standard buttons of message boxes and dialogs, the file
// dialog) from Qt's translations folder into translator and installs it on the application:
// the program speaks Russian whatever the system's language. false, with the translator
// installed empty, when the file is missing; Qt's texts then stay English.
bool installQtTranslation(QCoreApplication &application, QTranslator &translator);
// Runs the loop until the window is no longer visible after event processing.
void runMainLoop(MainWindow &window);
// One loop iteration: fire the deferred action, process events; false when the window is
// gone, else run one tick and, when it did nothing, sleep a millisecond.
bool mainLoopIteration(MainWindow &window);
