/*
 * Adds two controls above the platform options, a key frame interval slider with a caption that
 * follows it and a check box for autosaves, and keeps their values in the "Others" node of the
 * settings root. The base class calls saveOwn and loadOwn before it handles the option rows, which
 * start at row 2, below these controls.
 */
#include "settings/qf_config_other.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"

namespace {

QString keyFrameText(int seconds)
{
    return toQString(translate("Опорные кадры при записи раз в %1 сек.")).arg(seconds);
}

} // namespace

qfConfigOther::qfConfigOther(QWidget *parent) : qfOptionPage(platformOptionPage::Others, 2, parent)
{
    noAutosave = new QCheckBox(toQString(translate("Отключить автосохранения")), this);
    keyFrame = new QSlider(Qt::Horizontal, this);
    keyFrame->setRange(minKeyFrame, maxKeyFrame);
    keyFrame->setValue(minKeyFrame);
    keyFrameCaption = new QLabel(keyFrameText(minKeyFrame), this);
    grid->addWidget(keyFrameCaption, 0, 0);
    grid->addWidget(keyFrame, 0, 1);
    grid->addWidget(noAutosave, 1, 0, 1, 2);
    // A stretching row far below the options takes the spare height and keeps the rows above
    // together at the top.
    grid->setRowStretch(100, 1);
    connect(keyFrame, SIGNAL(valueChanged(int)), this, SLOT(slotSlider(int)));
}

void qfConfigOther::slotSlider(int value)
{
    if (sender() == keyFrame) keyFrameCaption->setText(keyFrameText(value));
}

void qfConfigOther::saveOwn(AXObject *settings)
{
    AXObject *others = settings->node("Others");
    others->setAttribute("key-frame", std::clamp(keyFrame->value(), minKeyFrame, maxKeyFrame));
    others->setAttribute("no-autosave", noAutosave->isChecked());
}

void qfConfigOther::loadOwn(AXObject *settings)
{
    AXObject *others = settings->node("Others");
    // Clamped as 64 bits before narrowing, so a huge stored number cannot wrap into the range: 0
    // becomes 1 and 500 becomes 60. A changed value also updates the caption through slotSlider.
    keyFrame->setValue(
        int(std::clamp<int64_t>(others->attribute("key-frame").toInt(), minKeyFrame, maxKeyFrame)));
    noAutosave->setChecked(others->attribute("no-autosave").toBool());
}
