// The audio page: the swap of the left and right channels and the output volume, then the
// platform's audio options. The values take effect when the main window reads them back
// after the dialog closes.
#pragma once

#include "settings/qf_config_options.h"

class QCheckBox;
class QSlider;

class qfConfigAudio : public qfOptionPage {
    Q_OBJECT
public:
    static constexpr int maxVolume = 100;

    explicit qfConfigAudio(QWidget *parent = nullptr);

protected:
    void saveOwn(AXObject *settings) override;
    void loadOwn(AXObject *settings) override;

public:
    QCheckBox *swapChannels = nullptr;
    QSlider *volume = nullptr;
};
