// The other page: the interval between key frames of gameplay recordings and the switch that
// turns off the automatic save state at power off, then the platform's other options (on the
// 3DO the processor speed, the worker threads, the CD drive speed and the CEL timing).
#pragma once

#include "settings/qf_config_options.h"

class QCheckBox;
class QLabel;
class QSlider;

class qfConfigOther : public qfOptionPage {
    Q_OBJECT
public:
    static constexpr int minKeyFrame = 1;
    static constexpr int maxKeyFrame = 60;

    explicit qfConfigOther(QWidget *parent = nullptr);

public slots:
    void slotSlider(int value);

protected:
    void saveOwn(AXObject *settings) override;
    void loadOwn(AXObject *settings) override;

public:
    QCheckBox *noAutosave = nullptr;
    QSlider *keyFrame = nullptr;
    QLabel *keyFrameCaption = nullptr;
};
