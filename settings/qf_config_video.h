// The video page: screen proportions, background, borders, the screen filter or user screen
// shader, and for the hardware renderer the framebuffer scale, texture filtering and the
// texture-scaling script with its factor; below them the platform's video options. The
// hardware-render controls are enabled only while an option announces the hardware renderer
// (bit 0 of its change code).
#pragma once

#include <QHash>
#include <QStringList>
#include <cstdint>
#include <utility>

#include "settings/qf_config_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

class qfConfigVideo : public qfOptionPage {
    Q_OBJECT
public:
    static constexpr int minScale = 1;
    static constexpr int maxScale = 6;

    explicit qfConfigVideo(QWidget *parent = nullptr);

    void setShaderList(const QStringList &names);
    // The scripts the frontend lists; each call brings the whole list so far, in the folder's
    // order, and the names not yet shown join at their places.
    void setScalerList(const QStringList &names);
    // The scripts still compiling (names) and those refused (file names): a chosen script that
    // is not listed shows which of the two it is, or that its file is missing.
    void setScalerStates(const QStringList &compiling, const QStringList &refusedFiles);

public slots:
    void slotFrameSlider(int value);

protected:
    void resetOwnControls() override;
    void applyOwnAffect(int flag, int state) override;
    void saveOwn(AXObject *settings) override;
    void loadOwn(AXObject *settings) override;

private:
    // Items before the user shaders ("Отключить", "Линейный") and before the scripts ("Нет").
    static constexpr int fixedFilters = 2;
    static constexpr int fixedScripts = 1;

    void enableHardwareControls(bool hardware);
    void appendNames(QComboBox *combo, QHash<int, QString> &map, int fixedItems, const QString &prefix,
                     const QStringList &names);
    void restoreChoice(QComboBox *combo, const QHash<int, QString> &map, int fixedItems,
                       const QString &prefix, int64_t index, const QString &name);
    static std::pair<int64_t, QString> storedChoice(const QComboBox *combo, const QHash<int, QString> &map);
    QString unlistedNote(const QComboBox *combo, const QString &name) const;

public:
    QCheckBox *keepAspect = nullptr;
    QCheckBox *verticalSync = nullptr;
    QCheckBox *extendBackground = nullptr;
    QCheckBox *borders = nullptr;
    QComboBox *imageFilter = nullptr;
    QComboBox *textureFilter = nullptr;
    QComboBox *textureScript = nullptr;
    QSlider *fboScale = nullptr;
    QSlider *textureScale = nullptr;
    QLabel *fboScaleCaption = nullptr;
    QLabel *textureScaleCaption = nullptr;
    QLabel *imageFilterCaption = nullptr;
    QLabel *textureFilterCaption = nullptr;
    QHash<int, QString> shaderNames;
    QHash<int, QString> scriptNames;
    QStringList compilingScripts;
    QStringList refusedScripts; // file names in the scalers folder
};
