// What the settings tests share: the application, the look set's icons (the application's
// look defines them; in the tests settings_fixture.cpp), fake host device lists, the
// platforms' descriptions and the artefact folder for screenshots.
#pragma once

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <cstdlib>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/aqt.h"
#include "settings/input_sources.h"
#include "settings/qf_config_input.h"
#include "settings/qf_look.h"
#include "testsupport/qt_test_app.h"

inline QIcon swatch(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The application with the look set made, as the program has it before any settings widget.
inline void settingsApp()
{
    testApp();
    if (!gIconProblem.isNull()) return;
    gIconInput = swatch(Qt::blue);
    gIconVideo = swatch(Qt::darkBlue);
    gIconAudio = swatch(Qt::cyan);
    gIconConfig = swatch(Qt::darkCyan);
    gIconProblem = swatch(Qt::darkYellow);
}

// A fixed set of host devices in place of the kits.
class fakeSources : public inputSourceList {
public:
    struct pad {
        QString description;
        QVector<float> axes;
    };
    QVector<pad> pads;
    QStringList mice;

    int gamepadCount() override { return pads.size(); }
    QString gamepadDescription(int index) override { return pads.value(index).description; }
    int gamepadAxisCount(int index) override { return pads.value(index).axes.size(); }
    float gamepadAxis(int index, int axis) override { return pads.value(index).axes.value(axis); }
    int mouseCount() override { return mice.size(); }
    QString mouseName(int index) override { return mice.value(index); }
};

inline platformInputDescription inputOf(const platformDesc &desc)
{
    platformInputDescription input;
    input.inputCapacity = desc.inputCapacity;
    input.devices = desc.devices;
    return input;
}

inline platformDesc desc3DO()
{
    return platform3DO::description();
}

inline platformDesc descCV()
{
    return platformCV::description();
}

inline platformDesc descSMS()
{
    return platformSMS::description();
}

inline QString artefactDir()
{
    const char *dir = std::getenv("STELVAR_ARTEFACTS");
    const QString path = dir && *dir ? QString::fromLocal8Bit(dir) : QDir::currentPath();
    QDir().mkpath(path);
    return path;
}

inline bool saveShot(QWidget *widget, const QString &name)
{
    return widget->grab().save(artefactDir() + "/" + name + ".png");
}
