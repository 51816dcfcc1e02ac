// The command surface of the main window: the three tool bars, the fixed actions, the
// per-medium actions of the selected platform, the menus and the main tool bar.
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "acore/aqt.h"
#include "shell/look.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/sibling_apps.h"

// Creates the window's QAction objects and lays them out in the tool bars and menus. buildActions
// has to run first, because the other methods dereference the bars and fixed actions it creates;
// buildMenus also needs the library and tasks docks. For a new platform, rebuildMediaActions
// empties the menus and main bar, replaces the media and eject actions, and has buildMenus put
// everything back. The fixed actions belong to the window and survive each rebuild. Whether a
// command is on lives in its action, which the run-control slots read and set.
template <class Slot>
QAction *MainWindow::makeAction(const char *text, const QIcon &icon, const char *statusTip, Slot slot,
                                bool checkable)
{
    QAction *action = new QAction(icon, shellText(text), this);
    // Without a tip of its own an action shows its text in the status bar, as the settings action
    // does.
    action->setStatusTip(shellText(statusTip ? statusTip : text));
    action->setCheckable(checkable);
    // triggered comes from a user's choice or trigger(), not from setChecked(). So powerOff() can
    // uncheck the record action without entering slot_Record, and slot_DebugBP has to call
    // slot_Pause itself after checking pause. For a checkable action the state has already flipped
    // when the slot runs, so slots read isChecked() as the state now wanted.
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::buildActions()
{
    platformBar = new QToolBar(shellText("Выбор платформы"), this);
    const QSize iconSize = platformBar->iconSize();
    // Twice the style's own size, so 24x24 becomes 48x48; the other bars keep the default.
    platformBar->setIconSize(QSize(qRound(iconSize.width() * 2.0), qRound(iconSize.height() * 2.0)));
    // QMainWindow::saveState() and restoreState() recognise a bar by its object name, so a renamed
    // bar loses its stored position.
    platformBar->setObjectName(QStringLiteral("platform-bar"));
    addToolBar(Qt::LeftToolBarArea, platformBar);
    // Exclusive: checking one platform unchecks the one before, so the buttons act as a radio
    // group.
    QActionGroup *platformGroup = new QActionGroup(this);
    platformGroup->setExclusive(true);
    const auto platformAction = [&](const char *icon, const char *text, const char *tip,
                                    void (MainWindow::*slot)()) {
        QAction *action = makeAction(text, QIcon(QLatin1String(icon)), tip, slot, true);
        platformGroup->addAction(action);
        platformBar->addAction(action);
        return action;
    };
    actPl3DO = platformAction(":/res/logos/3DO_Logo.png", "3DO Interactive Multiplayer", nullptr,
                              &MainWindow::slot_pl3DO);
    actPlCV =
        platformAction(":/res/logos/colecovision_logo.png", "ColecoVision", nullptr, &MainWindow::slot_plCV);
    // The button text is broken over three lines, so this action gets a one-line tip instead of
    // reusing the text.
    actPlSMS = platformAction(":/res/logos/SMS_logo.png", "SG-1000\nSega Master System\nSega Game Gear",
                              "SG-1000, Sega Master System и Sega Game Gear", &MainWindow::slot_plSMS);

    mainBar = new QToolBar(shellText("Панель инструментов"), this);
    mainBar->setObjectName(QStringLiteral("main-bar"));
    addToolBar(Qt::TopToolBarArea, mainBar);
    promoBar = new QToolBar(shellText("Дочерние проекты"), this);
    promoBar->setObjectName(QStringLiteral("promo-bar"));
    addToolBar(Qt::TopToolBarArea, promoBar);

    actSupport = makeAction("Хочу поддержать проект!", gIconProblem, nullptr, &MainWindow::slot_support);
    // Slots, action members and kSiblingApps are matched by index alone: an entry that moves in
    // one must move in the others, and kSiblingApps needs at least three entries.
    void (MainWindow::*const siblingSlots[3])() = {
        &MainWindow::slot_siblingApp1, &MainWindow::slot_siblingApp2, &MainWindow::slot_siblingApp3};
    // Holds the addresses of the members, so the loop below fills the members themselves and
    // buildMenus can use them by name.
    QAction **const siblingActions[3] = {&actSiblingApp1, &actSiblingApp2, &actSiblingApp3};
    for (int i = 0; i < 3; ++i) {
        *siblingActions[i] = makeAction(kSiblingApps[i].name, QIcon(QLatin1String(kSiblingApps[i].icon)),
                                        kSiblingApps[i].description, siblingSlots[i]);
        promoBar->addAction(*siblingActions[i]);
    }

    actExit = makeAction("Выйти", gIconExit, "Закрыть приложение", &MainWindow::close);
    actExit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    actAbout = makeAction("Справка", gIconHelpGreen, "Информация о проекте", &MainWindow::slot_About);
    actService =
        makeAction("Требуется помощь разработчика?", gIconHelp,
                   "Требуется помощь разработчика программного обеспечения?", &MainWindow::slot_Service);
    // Checked means power is wanted. slot_Power starts or stops the machine to match and unchecks
    // the action when a start fails. At a break point it flips the check back and posts the action
    // to be repeated later.
    actPower = makeAction("Питание", gIconPower, "Управление питанием", &MainWindow::slot_Power, true);
    // Also triggered from code: slot_Power, slot_Load and slot_LoadState use it when the machine
    // is held at a break point.
    actPause = makeAction("Пауза", gIconPause, "Приостановка эмуляции", &MainWindow::slot_Pause, true);
    actPause->setShortcut(QKeySequence(QStringLiteral("Pause")));
    actReset = makeAction("Сброс", gIconReset, "Сброс системы", &MainWindow::slot_Reset);
    actSettings = makeAction("Настройки", gIconConfig, nullptr, &MainWindow::slot_Settings);
    actMute = makeAction("Тишина", gIconMute, "Отключение звука", &MainWindow::slot_Mute, true);
    actScreen =
        makeAction("Снимок экрана", gIconScreenshot, "Сохранить снимок экрана", &MainWindow::slot_Screen);
    // Shares its slot with actScreen, and neither is checkable, so only sender() tells the two
    // apart.
    actQuickScreen =
        makeAction("Быстрый снимок экрана", gIconQuickScreen,
                   "Сохранить снимок экрана без указания файла и формата", &MainWindow::slot_Screen);
    actQuickScreen->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    actSave = makeAction("Сохранить", gIconSave, "Сохранить состояние эмуляции", &MainWindow::slot_Save);
    actSave->setShortcut(QKeySequence(QStringLiteral("F5")));
    // Differs from actSave only in the quick flag handed to the state stack; the automatic save in
    // powerOff() sets the same flag.
    actQuickSave = makeAction("Пересохранить", gIconSaveHelp, "Сохранить состояние эмуляции в верхний слот",
                              &MainWindow::slot_QuickSave);
    actQuickSave->setShortcut(QKeySequence(QStringLiteral("F4")));
    // While a recording plays, this ends the playback and lets the machine go on from that point
    // instead of loading a state.
    actLoad = makeAction("Загрузить", gIconLoad, "Загрузить состояние эмуляции", &MainWindow::slot_Load);
    actLoad->setShortcut(QKeySequence(QStringLiteral("F8")));
    actFullscreen = makeAction("Полный экран", gIconFullscreen, "Переход в полноэкранный режим",
                               &MainWindow::slot_Fullscreen, true);
    actFullscreen->setShortcut(QKeySequence(QStringLiteral("F11")));
    // slot_Zoom compares sender() with the two zoom actions, so it does nothing when called
    // directly. Each use moves the zoom by one, held between 0 and 75.
    actZoomIn = makeAction("Увеличить", gIconZoomIn, "Увеличить экран", &MainWindow::slot_Zoom);
    actZoomIn->setShortcut(QKeySequence(QKeySequence::ZoomIn));
    actZoomOut = makeAction("Уменьшить", gIconZoomOut, "Уменьшить экран", &MainWindow::slot_Zoom);
    actZoomOut->setShortcut(QKeySequence(QKeySequence::ZoomOut));
    actProf = makeAction("Профилирование", gIconProf, "Профилирование цикла эмуляции", &MainWindow::slot_Prof,
                         true);
    actHighpol = makeAction("Подсветить полигоны", QIcon(), "Подсветить полигоны (только аппаратный рендер)",
                            &MainWindow::slot_Highpol, true);
    // This one action keeps its text as written, untranslated.
    actGenBanner = new QAction(QString::fromUtf8("Сгенерировать баннер для платформы"), this);
    actGenBanner->setStatusTip(actGenBanner->text());
    connect(actGenBanner, &QAction::triggered, this, &MainWindow::slot_GenBanner);
    actProfExtra = makeAction("Расширенное профилирование", gIconExtraProf,
                              "Платформозависимые данные профилирования", &MainWindow::slot_ProfExtra, true);
    actDebug = makeAction("Отладчик", gIconDebug, "Открыть пожиратель глюков", &MainWindow::slot_DebugShow);
    actDebug->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    // May be checked while the power is off: slot_Record then returns at once and leaves the
    // check, and slot_Power calls it again after the start, so recording begins with the machine.
    actRecord = makeAction("Запись", gIconRecord, "Запись игрового процесса", &MainWindow::slot_Record, true);
    actOpenRecord = makeAction("Открыть запись", gIconVideoRecord, "Открыть запись игрового процесса",
                               &MainWindow::slot_openRecord, true);
    actAnnotation = makeAction("Редактировать аннотацию", QIcon(), "Редактировать аннотацию текущей игры",
                               &MainWindow::slot_Annotation);
    actAnnotation->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    actTestMode = makeAction("Режим ускоренной эмуляции", QIcon(),
                             "Данный режим позволяет оценить производительность или быстро пройти тесты "
                             "эмулируемых подсистем",
                             &MainWindow::slot_TestMode, true);
}

// Runs twice in a platform change, from rebuildMediaActions and again from buildMenus, so it must
// be harmless on an already empty window.
void MainWindow::clearMenus()
{
    menuBar()->clear();
    // Clearing the menu bar only takes the menus off it; the QMenu objects would pile up as its
    // children with each rebuild. Deleting them also deletes their separators, while the fixed,
    // media and eject actions have the window as parent and stay.
    qDeleteAll(menus);
    // Drops the dead pointers, which the next call would otherwise delete a second time.
    menus.clear();
    // A tool bar's separators belong to the tool bar and outlive its clear().
    const QList<QAction *> shown = mainBar->actions();
    // The list was copied beforehand because clear() empties the bar's own list, and the
    // separators could no longer be found.
    mainBar->clear();
    for (QAction *action : shown)
        if (action->isSeparator() && action->parent() == mainBar) delete action;
}

// Expects the same slots in the same order as library->platformSlots(), because the media slots
// use the index stored here to look up that list.
void MainWindow::rebuildMediaActions(const ATArray<platformMediaSlot> &media)
{
    clearMenus();

    // Both lists must be emptied along with their objects, since buildMenus adds whatever they
    // hold to the menus and the bar.
    qDeleteAll(mediaActions);
    mediaActions.clear();
    qDeleteAll(ejectActions);
    ejectActions.clear();

    for (int index = 0; index < media.count(); ++index) {
        const platformMediaSlot &slot = media[index];
        const QString id = toQString(slot.id);
        QAction *action = nullptr;
        switch (slot.kind) {
        case platformSlotKind::Dump:
            // The flag chooses only the icon. Both sorts of dump go to slot_DataLoad, which looks
            // up the slot's kind again to pick the file dialog.
            action = new QAction(slot.flags & platformSlotFlag::GameMedium ? gIconCart : gIconRom,
                                 shellText("Добавить %1 дамп в коллекцию").arg(id), this);
            connect(action, &QAction::triggered, this, &MainWindow::slot_DataLoad);
            break;
        case platformSlotKind::Storage:
            action = new QAction(gIconNvram, shellText("Новое %1 хранилище").arg(id), this);
            connect(action, &QAction::triggered, this, &MainWindow::slot_DataChangeStorage);
            break;
        case platformSlotKind::Disc: {
            action = new QAction(gIconCd, shellText("Добавить %1 образ в коллекцию").arg(id), this);
            connect(action, &QAction::triggered, this, &MainWindow::slot_DataLoad);
            QAction *eject = new QAction(gIconEject, shellText("Изъять %1").arg(id), this);
            eject->setStatusTip(eject->text());
            // The index in the media list, not among the eject actions: with a dump at 0 and a
            // disc at 1, the only eject action carries 1.
            eject->setData(index);
            eject->setCheckable(true);
            // showMachineRunning enables it while a machine runs, and disables and unchecks it at
            // power off.
            eject->setEnabled(false);
            connect(eject, &QAction::triggered, this, &MainWindow::slot_Eject);
            ejectActions.append(eject);
            break;
        }
        default: break;
        }
        // A slot of another kind gets no action, but the index still counts it: if slot 1 is
        // skipped, the action for slot 2 still carries 2.
        if (!action) continue;
        action->setStatusTip(action->text());
        action->setData(index);
        mediaActions.append(action);
    }

    // Only now, because buildMenus copies the media and eject actions into the menus as the lists
    // stand at that moment.
    buildMenus();
    // Pause and reset wait for showMachineRunning(true). That call also disables the platform bar,
    // so its buttons cannot change the platform under a running machine.
    actPause->setEnabled(false);
    actReset->setEnabled(false);
}

void MainWindow::buildMenus()
{
    clearMenus();

    QMenu *fileMenu = menuBar()->addMenu(shellText("Файл"));
    QMenu *commandMenu = menuBar()->addMenu(shellText("Команды"));
    QMenu *toolMenu = menuBar()->addMenu(shellText("Инструменты"));
    QMenu *viewMenu = menuBar()->addMenu(shellText("Вид"));
    QMenu *helpMenu = menuBar()->addMenu(shellText("Помощь"));
    // Kept so that clearMenus can delete them at the next rebuild.
    menus = {fileMenu, commandMenu, toolMenu, viewMenu, helpMenu};
    // Each bar and dock owns its toggle action and returns the same one every time, so deleting
    // the menu leaves it intact and its check follows the visibility.
    viewMenu->addAction(mainBar->toggleViewAction());
    viewMenu->addAction(platformBar->toggleViewAction());
    viewMenu->addAction(libraryDock->toggleViewAction());
    viewMenu->addAction(tasksDock->toggleViewAction());
    viewMenu->addAction(promoBar->toggleViewAction());
    viewMenu->addSeparator();
    viewMenu->addActions({actZoomIn, actZoomOut, actFullscreen});

    fileMenu->addActions(mediaActions);
    fileMenu->addSeparator();
    fileMenu->addActions({actScreen, actQuickScreen, actOpenRecord});
    fileMenu->addSeparator();
    fileMenu->addAction(actExit);

    helpMenu->addAction(actAbout);
    helpMenu->addSeparator();
    helpMenu->addAction(actService);
    helpMenu->addSeparator();
    helpMenu->addAction(actSupport);
    helpMenu->addSeparator();
    helpMenu->addActions({actSiblingApp1, actSiblingApp2, actSiblingApp3});

    commandMenu->addActions({actPower, actPause, actReset});
    // Empty for a platform without disc slots; the separator that follows then comes right after
    // reset.
    commandMenu->addActions(ejectActions);
    commandMenu->addSeparator();
    commandMenu->addActions({actSave, actQuickSave, actLoad});
    commandMenu->addSeparator();
    commandMenu->addAction(actRecord);

    toolMenu->addAction(actMute);
    toolMenu->addSeparator();
    toolMenu->addAction(actSettings);
    toolMenu->addSeparator();
    toolMenu->addActions({actProf, actProfExtra});
    toolMenu->addSeparator();
    toolMenu->addAction(actAnnotation);
    toolMenu->addSeparator();
    toolMenu->addAction(actTestMode);

    // The same action objects as in the menus, so one setEnabled(), setChecked() or setIcon()
    // shows in both places.
    mainBar->addActions({actPower, actPause, actReset});
    mainBar->addActions(ejectActions);
    mainBar->addSeparator();
    mainBar->addActions({actSettings, actMute});
    mainBar->addSeparator();
    mainBar->addActions({actProf, actSave});
    mainBar->addSeparator();
    mainBar->addActions({actZoomIn, actZoomOut, actFullscreen});
    mainBar->addSeparator();
    mainBar->addAction(actRecord);

    // Window actions: their shortcuts work while the menu bar and the tool bars are hidden.
    addActions({actQuickScreen, actExit, actSave, actQuickSave, actLoad, actPause, actZoomIn, actZoomOut,
                actFullscreen});
}
