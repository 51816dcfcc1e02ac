// The fixture of the main-window tests: one real X display with OpenGL (a private Xvfb when
// there is none) and the null sound output for the whole suite, no session bus, Qt's own menu
// bar; each test runs in a scratch folder made its current directory, with scripted answers to
// every question, and opens and closes the window as a person does. Screenshots go to
// $STELVAR_ARTEFACTS (else the folder the test started in).
//
// Header only and all inline, so several test files of one program may include it.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "settings/qf_settings.h"
#include "shell/look.h"
#include "shell/mainwindow.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"
#include "testsupport/scratch_dir.h"

// Scripted answers that also report a chosen filter from save dialogs.
class FilterPrompt : public ScriptedPrompt {
public:
    QString chosenFilter;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                         QString *selectedFilter) override
    {
        const QString name = ScriptedPrompt::saveFileName(parent, caption, dir, filter, selectedFilter);
        if (selectedFilter) *selectedFilter = chosenFilter;
        return name;
    }
};

// Adds the file through the window's first media action, as a person picks it in the file
// dialog, and waits for the job that identifies it; true when the task dock showed as the job
// was handed over (the window's own connection runs first; the dock hides when the pool is
// empty).
inline bool addThroughMediaAction(MainWindow &w, ScriptedPrompt &answers, const QString &path)
{
    answers.nameLists.push_back({path});
    bool shown = false, started = false;
    const QMetaObject::Connection watch = QObject::connect(w.library, &dumpLibrary::gen_task, [&] {
        started = true;
        shown = w.tasksDock->isVisible();
    });
    w.mediaActions[0]->trigger();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && (!started || w.tasksDock->isVisible()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(watch);
    return shown;
}

// Runs ask, which opens a real message box through the window prompt, saves a picture of the
// box, then presses the box's button press; the texts of the box's buttons (without their
// shortcut marks), by standard button.
inline QMap<int, QString> answerRealMessage(const std::function<void()> &ask,
                                            QMessageBox::StandardButton press, const std::string &picture)
{
    Prompt windows;
    ScopedPrompt real(&windows);
    QMap<int, QString> texts;
    QTimer::singleShot(100, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *shown = qobject_cast<QMessageBox *>(widget); shown && shown->isVisible()) box = shown;
        if (!box) {
            ADD_FAILURE() << "no message box";
            return;
        }
        for (QAbstractButton *button : box->buttons())
            texts[int(box->standardButton(button))] = button->text().remove('&');
        box->grab().save(QString::fromStdString(picture));
        box->button(press)->click();
    });
    ask();
    return texts;
}

class WindowFixture : public ScratchDir {
protected:
    static void SetUpTestSuite()
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        // Without a desktop session Qt's accessibility bridge would look for a session bus;
        // an address that names none makes it give up at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-session-bus", 0);
        const char *folder = std::getenv("STELVAR_ARTEFACTS");
        artefacts = folder && *folder ? folder : std::filesystem::current_path().string();
        displayReady = ensureGlDisplay();
        if (!displayReady) return;
        // No desktop session here: the menu bar is Qt's own, not one exported over D-Bus.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
        testApp();
        loadStyle(QStringLiteral("/nonexistent-skin"));
    }

    void SetUp() override
    {
        if (!displayReady) {
            if (std::getenv("CI")) FAIL() << "no X display with OpenGL";
            GTEST_SKIP() << "no X display with OpenGL";
        }
        ScratchDir::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }

    void TearDown() override
    {
        if (second) quitSecond();
        if (window) closeWindow();
        if (!displayReady) return;
        std::filesystem::current_path(previous);
        ScratchDir::TearDown();
    }

    // The window, over the whole private screen for the pictures, on the given configuration
    // file (none: the first run).
    MainWindow &openWindow(const std::string &config = std::string())
    {
        if (!config.empty()) put("stelvar.config.xml", config);
        window = std::make_unique<MainWindow>();
        window->setGeometry(QRect(QPoint(0, 0), QSize(1200, 800)));
        window->show();
        settle();
        return *window;
    }

    // Closes the window as the user does and destroys it, which writes the configuration.
    void closeWindow()
    {
        window->close();
        settle();
        window.reset();
    }

    // A second instance of the program in the same folder, as a second main window of this
    // process over the same screen area.
    MainWindow &openSecond()
    {
        second = std::make_unique<MainWindow>();
        second->setGeometry(QRect(QPoint(0, 0), QSize(1200, 800)));
        second->show();
        settle();
        return *second;
    }

    // Quits the second instance as the user does, which writes its configuration.
    void quitSecond()
    {
        second->close();
        settle();
        second.reset();
    }

    // Answers the next settings dialog as a person uses it: shows it, clicks the page pageOf
    // names in its page list, lets act work on the dialog and closes it with its window button.
    void answerSettingsOnPage(const std::function<QWidget *(qfSettings *)> &pageOf,
                              const std::function<void(qfSettings *)> &act)
    {
        answers.dialogs.push_back([pageOf, act](QDialog *dialog) {
            auto *settings = qobject_cast<qfSettings *>(dialog);
            if (!settings) {
                ADD_FAILURE() << "not the settings dialog";
                return int(QDialog::Rejected);
            }
            dialog->show();
            settle(100);
            QListWidget *pages = settings->container->iconList;
            QWidget *page = pageOf(settings);
            const int row = settings->container->stack->indexOf(page);
            QTest::mouseClick(pages->viewport(), Qt::LeftButton, Qt::NoModifier,
                              pages->visualItemRect(pages->item(row)).center());
            EXPECT_TRUE(page->isVisible());
            act(settings);
            dialog->close();
            return int(QDialog::Rejected);
        });
    }

    static void settle(int milliseconds = 50)
    {
        QElapsedTimer timer;
        timer.start();
        do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (timer.elapsed() < milliseconds);
    }

    static std::string artefact(const std::string &name) { return artefacts + "/" + name; }

    // What a person sees: the screen area the window covers.
    void screenshot(const char *name)
    {
        settle(200);
        const QRect area = window->frameGeometry();
        const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(shot.save(QString::fromStdString(artefact(name)))) << artefact(name);
    }

    // The collection's item of the dump at path, or none.
    QTreeWidgetItem *dumpItem(const QString &path)
    {
        for (int i = 0; i < window->library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = window->library->topLevelItem(i);
            for (int j = 0; j < group->childCount(); ++j) {
                QTreeWidgetItem *item = group->child(j);
                if (dumpLibrary::itemKindOf(item) == dumpLibrary::itemDump &&
                    item->data(0, dumpLibrary::roleKey).toString() == path)
                    return item;
            }
        }
        return nullptr;
    }

    static inline bool displayReady = false;
    static inline std::string artefacts;

    std::filesystem::path previous;
    FilterPrompt answers;
    ScopedPrompt scoped{&answers};
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindow> second;
};
