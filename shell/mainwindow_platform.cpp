// Platform selection: everything that depends on the platform (the collection tree, the
// settings pages, the input bindings, the per-medium actions) is switched here by name. The
// machine itself is built only at power-on, by createPlatform.
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "frontend/qfrontend.h"
#include "settings/qf_settings.h"
#include "shell/mainwindow.h"
#include "shell/platform_table.h"

bool MainWindow::isKnownPlatform(const QString &name)
{
    return isKnownPlatformName(fromQString(name));
}

QString MainWindow::defaultPlatformName()
{
    return toQString(::defaultPlatformName());
}

namespace {

// The platform action of a table entry.
QAction *platformAction(MainWindow &window, const platformEntry *entry)
{
    QAction *const actions[knownPlatformCount] = {window.actPl3DO, window.actPlCV, window.actPlSMS};
    return actions[entry - knownPlatforms];
}

} // namespace

void MainWindow::setPlatform(const QString &name)
{
    platformName = name;
    const platformEntry *entry = findPlatform(fromQString(name));
    if (entry) {
        platformDesc = entry->description();
        library->rebuildTree(name, platformDesc.media);
        platformInputDescription input;
        input.inputCapacity = platformDesc.inputCapacity;
        input.devices = platformDesc.devices;
        settings->setPlatform(name, input, platformDesc.options);
        platformAction(*this, entry)->setChecked(true);
    }
    rebuildMediaActions(platformDesc.media);
    settings->inputBindings(frontend->bindings, frontend->inputData);
    frontend->platformName = name;
    // The collection and the settings pages created the platform's defaults.
    configFile.adoptDefaults(*config);
}

void MainWindow::createPlatform()
{
    if (Platform *machine = createPlatformByName(fromQString(platformName))) platform = machine;
}

void MainWindow::choosePlatform(const QString &name)
{
    // The platform is switched only while no machine runs; the selection stays with the
    // running machine's platform.
    if (platform) {
        if (const platformEntry *entry = findPlatform(fromQString(platformName)))
            platformAction(*this, entry)->setChecked(true);
        return;
    }
    setPlatform(name);
    config->setAttribute(AString("Platform"), AVariant(fromQString(name)));
    frontend->update();
}

void MainWindow::slot_pl3DO()
{
    choosePlatform(QStringLiteral("3DO"));
}

void MainWindow::slot_plCV()
{
    choosePlatform(QStringLiteral("ColecoVision"));
}

void MainWindow::slot_plSMS()
{
    choosePlatform(QStringLiteral("SMS"));
}
