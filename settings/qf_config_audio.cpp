/*
 * Builds the two audio controls and moves their values to and from the "Audio" node of the
 * settings, keeping the volume within 0 to maxVolume both ways.
 */
#include "settings/qf_config_audio.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"

qfConfigAudio::qfConfigAudio(QWidget *parent) : qfOptionPage(platformOptionPage::Audio, 2, parent)
{
    swapChannels = new QCheckBox(toQString(translate("Рокировка каналов")), this);
    volume = new QSlider(Qt::Horizontal, this);
    volume->setRange(0, maxVolume);
    volume->setValue(maxVolume);
    grid->addWidget(swapChannels, 0, 0, 1, 2);
    grid->addWidget(new QLabel(toQString(translate("Громкость")), this), 1, 0);
    grid->addWidget(volume, 1, 1);
    // The stretch on a far-off row takes the spare height, so the rows above it stay packed at the
    // top.
    grid->setRowStretch(100, 1);
}

void qfConfigAudio::saveOwn(AXObject *settings)
{
    AXObject *audio = settings->node("Audio");
    audio->setAttribute("swap-chennels", swapChannels->isChecked());
    audio->setAttribute("volume", std::clamp(volume->value(), 0, maxVolume));
}

void qfConfigAudio::loadOwn(AXObject *settings)
{
    AXObject *audio = settings->node("Audio");
    swapChannels->setChecked(audio->attribute("swap-chennels").toBool());
    // A missing volume loads as maxVolume. The clamp comes before the narrowing to int: a stored
    // 250 becomes 100 and -5 becomes 0.
    volume->setValue(int(std::clamp<int64_t>(audio->attribute("volume", maxVolume).toInt(), 0, maxVolume)));
}
