// The settings dialog with its video, audio and other pages and the platform options on them:
// widgets per page, the enabling through change codes across pages, what is stored where,
// the clamps of stored values, the dialog's current page and geometry, and a screenshot of
// each page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "acore/axobject.h"
#include "frontend/prompt.h"
#include "settings/qf_config_audio.h"
#include "settings/qf_config_other.h"
#include "settings/qf_config_video.h"
#include "settings/qf_settings.h"
#include "settings_fixture.h"

namespace {

// Gives the place as (column, row), so QPoint(1, 9) is the second column of the tenth row. A
// widget that is not in the page's grid gives (-1, -1), because the spans and the position are
// read only after indexOf has found it.
QPoint gridPosition(qfOptionPage *page, QWidget *widget)
{
    int row = -1, column = -1, rowSpan, columnSpan;
    const int index = page->grid->indexOf(widget);
    if (index >= 0) page->grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}

// Finds an option's input widget by its class and its "index" property, which holds the option's
// id. The first match in optionWidgets wins, and nullptr comes back when no widget has both the
// class and the id, so a wrong W looks the same as a missing option.
template <class W>
W *optionWidget(qfOptionPage *page, const char *id)
{
    for (QWidget *widget : page->optionWidgets)
        if (W *typed = qobject_cast<W *>(widget); typed && widget->property("index").toString() == id)
            return typed;
    return nullptr;
}

// Labels are looked up by "cfg-index", the option's index in the descriptor, and not by id as
// optionWidget does. A property that is not set reads as 0 through toInt, so a search for index 0
// would also accept a label without one.
QLabel *optionLabel(qfOptionPage *page, int optionIndex)
{
    for (QWidget *widget : page->optionWidgets)
        if (QLabel *label = qobject_cast<QLabel *>(widget);
            label && label->property("cfg-index").toInt() == optionIndex)
            return label;
    return nullptr;
}

// Builds an option without a platform descriptor. The first title is the caption and the following
// ones are the choices: {"Choice", "one", "two"} with kind 2 gives a combo whose index 1 is "two".
platformOption makeOption(const char *id, int page, int kind, std::initializer_list<const char *> titles,
                          uint32_t flags = 0, std::initializer_list<int> values = {})
{
    platformOption option;
    option.id = id;
    option.page = page;
    option.kind = kind;
    option.flags = flags;
    for (const char *title : titles) option.texts.append(AString(title));
    for (int value : values) option.choiceExtras.append(value);
    return option;
}

// Each test gets an empty settings tree and a dialog on its "Settings" node. Tests edit widgets,
// call close to have them written, and read the result back from the same tree, or write the tree
// first and select a platform to load it.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first widget is constructed, so this
        // comes before the dialog.
        settingsApp();
        dialog = new qfSettings(root.node("Settings"), &hub, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the dialog goes while the tree, the hub
    // and the prompt it was given still exist. A test that replaces the dialog must leave a valid
    // pointer here.
    void TearDown() override { delete dialog; }

    AXObject *settings() { return root.node("Settings"); }
    // The name becomes part of the storage path, "Global/Platform-<name>", so selecting the same
    // name again loads what an earlier close wrote there.
    void select(const platformDesc &desc, const QString &name)
    {
        dialog->setPlatform(name, inputOf(desc), desc.options);
    }
    // The id goes through optionItemPath, the escaped form used for storing, so ids with path
    // characters are found too. The platform is named explicitly, which lets a test look at one
    // that is no longer selected.
    AXObject *item(const char *platform, const char *id)
    {
        return settings()->find(AString("Global/Platform-") + platform + "/Options/" + optionItemPath(id));
    }

    QObject hub;
    AXObject root;
    // Declared before scopedPrompt, which takes its address. Members are destroyed in reverse
    // order, so the scope ends while the prompt is still alive.
    ScriptedPrompt scripted;
    ScopedPrompt scopedPrompt{&scripted};
    qfSettings *dialog = nullptr;
};

TEST_F(SettingsDialog, OptionWidgetsStandOnTheirPagesInDescriptorOrder)
{
    const platformDesc threeDO = desc3DO();
    select(threeDO, "3DO");
    qfConfigVideo *video = dialog->videoPage;
    qfConfigOther *other = dialog->otherPage;
    // Video: Render and Video Mode as label and combo, then the two check boxes.
    ASSERT_EQ(video->optionWidgets.size(), 6);
    QComboBox *render = optionWidget<QComboBox>(video, "Render");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->property("cfg-index").toInt(), 0);
    EXPECT_EQ(render->count(), 3);
    EXPECT_EQ(render->itemText(2), "Аппаратный (Экспериментально)");
    EXPECT_EQ(gridPosition(video, optionLabel(video, 0)), QPoint(0, 9));
    EXPECT_EQ(optionLabel(video, 0)->text(), "Рендер");
    EXPECT_EQ(gridPosition(video, render), QPoint(1, 9));
    EXPECT_EQ(gridPosition(video, optionWidget<QComboBox>(video, "Video Mode")), QPoint(1, 10));
    EXPECT_EQ(gridPosition(video, optionWidget<QCheckBox>(video, "Low Accuracy")), QPoint(0, 11));
    EXPECT_EQ(gridPosition(video, optionWidget<QCheckBox>(video, "Post CCB")), QPoint(0, 12));
    // The property counts through the whole descriptor and not per page: this is the fourth option
    // on the video page, but the last of nine in the list.
    EXPECT_EQ(optionWidget<QCheckBox>(video, "Post CCB")->property("cfg-index").toInt(), 8);
    // Other: from row 2.
    ASSERT_EQ(other->optionWidgets.size(), 8);
    QComboBox *armScale = optionWidget<QComboBox>(other, "ARM Scale");
    EXPECT_EQ(gridPosition(other, armScale), QPoint(1, 2));
    EXPECT_EQ(armScale->count(), 16);
    EXPECT_EQ(armScale->itemText(15), "4.0");
    EXPECT_EQ(gridPosition(other, optionWidget<QCheckBox>(other, "Multy Task CEL")), QPoint(0, 4));
    EXPECT_EQ(gridPosition(other, optionWidget<QComboBox>(other, "CEL Rate")), QPoint(1, 6));
    EXPECT_TRUE(dialog->audioPage->optionWidgets.isEmpty());

    // Switching the platform deletes the widgets; values stay under the previous platform.
    armScale->setCurrentIndex(15);
    // Closing is what writes the edit. It comes before the switch, while the widgets and the 3DO
    // name are still current.
    dialog->close();
    // QPointer turns null when the object is destroyed, so the deletion can be seen without
    // touching the combo. After the next select the plain armScale pointer must not be used.
    QPointer<QComboBox> gone(armScale);
    select(descCV(), "ColecoVision");
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(other->optionWidgets.isEmpty());
    ASSERT_EQ(video->optionWidgets.size(), 1);
    // Row 9 again: the option rows start over for the new platform and do not continue below the
    // removed ones.
    EXPECT_EQ(gridPosition(video, video->optionWidgets[0]), QPoint(0, 9));
    EXPECT_EQ(item("3DO", "ARM Scale")->attribute("value").toInt(), 15);
    // The reader works on the platform selected last. Nothing has been saved for ColecoVision, so
    // its one option reads as 0 and the values of 3DO do not leak in.
    const ATArray<int> cvValues = dialog->readPlatformOptions(descCV().options);
    ASSERT_EQ(cvValues.count(), 1);
    EXPECT_EQ(cvValues[0], 0);
}

// One combo on the video page drives the enabled states of its own page and of the other page. Low
// Accuracy and Multy Task CEL react in opposite directions, so a mask applied the wrong way round
// fails on one of them.
TEST_F(SettingsDialog, RendererChoiceSwitchesOptionsOnEveryPage)
{
    select(desc3DO(), "3DO");
    qfConfigVideo *video = dialog->videoPage;
    QComboBox *render = optionWidget<QComboBox>(video, "Render");
    QCheckBox *lowAccuracy = optionWidget<QCheckBox>(video, "Low Accuracy");
    QCheckBox *celThread = optionWidget<QCheckBox>(dialog->otherPage, "Multy Task CEL");
    QCheckBox *dspThread = optionWidget<QCheckBox>(dialog->otherPage, "Multy Task DSP");
    // Loaded with the software renderer.
    EXPECT_FALSE(lowAccuracy->isEnabled());
    EXPECT_TRUE(celThread->isEnabled());
    EXPECT_FALSE(video->fboScale->isEnabled());
    EXPECT_TRUE(video->imageFilter->isEnabled());

    // The spy is set up before the change, as it records just what is emitted from then on. The
    // old string form of the signal must match its signature exactly.
    QSignalSpy spy(video, SIGNAL(signalAffect(int, int)));
    render->setCurrentIndex(2);
    ASSERT_EQ(spy.count(), 1);
    // The signal does not carry the combo's index: choice 2 arrives as code 1 with value 1.
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_EQ(spy[0][1].toInt(), 1);
    EXPECT_TRUE(lowAccuracy->isEnabled());
    EXPECT_FALSE(celThread->isEnabled());
    EXPECT_TRUE(dspThread->isEnabled());
    // The list type is spelled out because the elements are pointers to different widget classes,
    // from which no common type can be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{
             video->fboScale, video->fboScaleCaption, video->textureFilter, video->textureFilterCaption,
             video->textureScript, video->textureScale, video->textureScaleCaption})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(video->imageFilter->isEnabled());
    EXPECT_FALSE(video->imageFilterCaption->isEnabled());
    // The labels of combo options follow their mask as the combos do.
    render->setCurrentIndex(1);
    EXPECT_FALSE(lowAccuracy->isEnabled());
    EXPECT_TRUE(celThread->isEnabled());
    EXPECT_TRUE(video->imageFilter->isEnabled());

    // A check box without a change code emits nothing.
    QSignalSpy otherSpy(dialog->otherPage, SIGNAL(signalAffect(int, int)));
    dspThread->setChecked(true);
    EXPECT_EQ(otherSpy.count(), 0);

    // Stored hardware renderer: the enabled states follow as soon as the platform is selected.
    render->setCurrentIndex(2);
    // Saves index 2 under 3DO. The switch to SMS then has to undo the states on the fixed video
    // widgets, which outlive the platform, and the return to 3DO has to set them again from the
    // stored value.
    dialog->close();
    select(descSMS(), "SMS");
    EXPECT_FALSE(video->fboScale->isEnabled());
    EXPECT_TRUE(video->imageFilter->isEnabled());
    select(desc3DO(), "3DO");
    // Looked up again because the two platform switches have deleted the earlier option widgets;
    // render, lowAccuracy and celThread are dangling by now.
    EXPECT_EQ(optionWidget<QComboBox>(video, "Render")->currentIndex(), 2);
    EXPECT_TRUE(optionWidget<QCheckBox>(video, "Low Accuracy")->isEnabled());
    EXPECT_FALSE(optionWidget<QCheckBox>(dialog->otherPage, "Multy Task CEL")->isEnabled());
    EXPECT_TRUE(video->fboScale->isEnabled());
}

TEST_F(SettingsDialog, StoredValuesAndTheOptionReader)
{
    const platformDesc threeDO = desc3DO();
    // Before any page has written: nine zeros, and nine items with empty values.
    ATArray<int> values = dialog->readPlatformOptions(threeDO.options);
    EXPECT_EQ(values.count(), 9);
    for (int v : values) EXPECT_EQ(v, 0);
    EXPECT_EQ(settings()->find("Global/Platform-/Options")->childList("Item").count(), 9);
    EXPECT_TRUE(
        settings()->find("Global/Platform-/Options/Item<index=\"CEL Rate\">")->attribute("value").isNone());

    select(threeDO, "3DO");
    optionWidget<QComboBox>(dialog->otherPage, "ARM Scale")->setCurrentIndex(15);
    optionWidget<QComboBox>(dialog->otherPage, "CEL Rate")->setCurrentIndex(5);
    optionWidget<QCheckBox>(dialog->videoPage, "Post CCB")->setChecked(true);
    dialog->close();
    // A combo is stored as the number of its choice, a check box as "true" or "false". The reader
    // turns both into int, so the checked Post CCB comes back as 1 at its descriptor index 8.
    EXPECT_EQ(item("3DO", "ARM Scale")->attribute("value").toString(), "15");
    EXPECT_EQ(item("3DO", "Post CCB")->attribute("value").toString(), "true");
    values = dialog->readPlatformOptions(threeDO.options);
    EXPECT_EQ(values.count(), 9);
    EXPECT_EQ(values[3], 15);
    EXPECT_EQ(values[7], 5);
    EXPECT_EQ(values[8], 1);

    // Stored choices the option does not offer read as the first, on the page and for the
    // machine; the next save stores what the page shows.
    item("3DO", "CEL Rate")->setAttribute("value", 6);
    item("3DO", "ARM Scale")->setAttribute("value", -1);
    // This is 2^32 + 2. Cut to 32 bits it would become 2, a valid renderer, so the expected 0
    // shows that the range check sees the number before it is narrowed.
    item("3DO", "Render")->setAttribute("value", AString("4294967298"));
    values = dialog->readPlatformOptions(threeDO.options);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[7], 0);
    select(threeDO, "3DO");
    EXPECT_EQ(optionWidget<QComboBox>(dialog->otherPage, "CEL Rate")->currentIndex(), 0);
    // The page shows 0 in place of the unusable 6, and saving puts that 0 into the tree.
    dialog->close();
    EXPECT_EQ(item("3DO", "CEL Rate")->attribute("value").toInt(), 0);
}

// Five options of which two get an input widget: pages 0 and 4 have no place for options here, and
// kind 3 has no widget. The ids also hold characters that have a meaning in a tree path.
TEST_F(SettingsDialog, OddOptionsAndEscapedIds)
{
    ATArray<platformOption> options;
    options.append(makeOption("a/b=c,d\"e#f>g", 3, 1, {"Odd id"}));
    options.append(makeOption("Nowhere", 0, 1, {"Page 0"}));
    options.append(makeOption("Beyond", 4, 2, {"Page 4", "x", "y"}));
    options.append(makeOption("Slider", 3, 3, {"Kind 3"}));
    options.append(makeOption("Choice", 3, 2, {"Choice", "one", "two"}));
    platformDesc desc;
    desc.options = options;
    select(desc, "Test");
    // One check box, then a label and a combo for "Choice". The label, second in the list, stands
    // on row 3 directly below the check box on row 2, so the skipped slider leaves no gap.
    ASSERT_EQ(dialog->otherPage->optionWidgets.size(), 3);
    EXPECT_EQ(gridPosition(dialog->otherPage, dialog->otherPage->optionWidgets[1]), QPoint(0, 3));
    optionWidget<QCheckBox>(dialog->otherPage, "a/b=c,d\"e#f>g")->setChecked(true);
    optionWidget<QComboBox>(dialog->otherPage, "Choice")->setCurrentIndex(1);
    dialog->close();
    AXObject *stored = settings()->find("Global/Platform-Test/Options");
    ASSERT_TRUE(stored);
    // Only the options with widgets are written, the odd id in its escaped form one level deep.
    ASSERT_EQ(stored->children.count(), 2);
    EXPECT_EQ(stored->children[0]->attribute("index").toString(), "a/b=c,d\"e#f>g");
    EXPECT_EQ(stored->children[0]->attribute("value").toString(), "true");
    // Every option keeps its index in the values: the kind-3 option reads as 0.
    const ATArray<int> values = dialog->readPlatformOptions(options);
    ASSERT_EQ(values.count(), 5);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[4], 1);
    select(desc, "Test");
    EXPECT_TRUE(optionWidget<QCheckBox>(dialog->otherPage, "a/b=c,d\"e#f>g")->isChecked());
}

// Captions follow the sliders at once, while the tree changes on close. The order of the steps
// matters, because the combo indexes chosen here are still expected in the loop at the end.
TEST_F(SettingsDialog, VideoPageCaptionsShadersAndClamps)
{
    qfConfigVideo *video = dialog->videoPage;
    EXPECT_EQ(video->fboScaleCaption->text(), "Масштаб FBO x1");
    EXPECT_EQ(video->textureScaleCaption->text(), "Масштабирование текстур x1");
    EXPECT_EQ(video->fboScale->value(), 1);
    EXPECT_FALSE(video->verticalSync->isEnabled());
    video->fboScale->setValue(2);
    video->textureScale->setValue(3);
    EXPECT_EQ(video->textureScaleCaption->text(), "Масштабирование текстур x3");
    // Checked after both sliders have moved: with texture scale 3 an FBO scale of 2 gets the
    // marked caption, and 3 goes without the mark.
    EXPECT_EQ(video->fboScaleCaption->text(), "!!! Масштаб FBO x2");
    video->fboScale->setValue(3);
    EXPECT_EQ(video->fboScaleCaption->text(), "Масштаб FBO x3");

    dialog->slotShaderList({"a", "b"});
    dialog->slotScalerList({"hq2x"});
    // The image filter has two fixed items before the shaders, so shader "b", at list index 1, is
    // item 3. The script combo has one fixed item, which puts the first script at item 1.
    ASSERT_EQ(video->imageFilter->count(), 4);
    EXPECT_EQ(video->imageFilter->itemText(3), "Шейдер: b");
    EXPECT_EQ(video->textureScript->itemText(1), "Скрипт: hq2x");
    select(descSMS(), "SMS");
    video->imageFilter->setCurrentIndex(3);
    video->textureScript->setCurrentIndex(1);
    video->textureFilter->setCurrentIndex(2);
    dialog->close();
    AXObject *stored = settings()->find("Video");
    // The choice is stored twice, as the item's index and as the bare shader name without the
    // caption's prefix.
    EXPECT_EQ(stored->attribute("screen-shader").toInt(), 3);
    EXPECT_EQ(stored->attribute("screen-shader-proc").toString(), "b");
    EXPECT_EQ(stored->attribute("texture-script-proc").toString(), "hq2x");
    EXPECT_EQ(stored->attribute("texture-filter").toInt(), 2);
    EXPECT_EQ(stored->attribute("vsynk").toString(), "false");
    video->imageFilter->setCurrentIndex(1);
    dialog->close();
    EXPECT_EQ(stored->attribute("screen-shader").toInt(), 1);
    // A fixed item has no shader name, so the name stored for the earlier choice has to be
    // emptied; otherwise it would still point at "b".
    EXPECT_EQ(stored->attribute("screen-shader-proc").toString(), "");

    // Scales clamp to 1..6; a shader or script index beyond the lists is not taken; vertical
    // sync is kept as stored.
    struct Case {
        const char *stored;
        int shown;
    };
    // An empty text counts as 0 and is raised to 1 like the stored "0" and "-4"; "9" is lowered to
    // 6, and "4" passes through unchanged.
    for (const Case &c : {Case{"0", 1}, Case{"9", 6}, Case{"-4", 1}, Case{"", 1}, Case{"4", 4}}) {
        stored->setAttribute("fbo-scale", AString(c.stored));
        stored->setAttribute("texture-scale", AString(c.stored));
        // With four items, 7 is out of range and the stored shader name is empty, so the combo
        // stays on item 1 from before. The attributes are set in every round because each close
        // overwrites them.
        stored->setAttribute("screen-shader", 7);
        stored->setAttribute("texture-script", -2);
        stored->setAttribute("vsynk", true);
        select(descSMS(), "SMS");
        EXPECT_EQ(video->fboScale->value(), c.shown) << c.stored;
        EXPECT_EQ(video->textureScale->value(), c.shown) << c.stored;
        EXPECT_EQ(video->imageFilter->currentIndex(), 1);
        EXPECT_EQ(video->textureScript->currentIndex(), 1);
        EXPECT_TRUE(video->verticalSync->isChecked());
        dialog->close();
        EXPECT_EQ(stored->attribute("fbo-scale").toInt(), c.shown);
        EXPECT_EQ(stored->attribute("screen-shader").toInt(), 1);
        EXPECT_EQ(stored->attribute("screen-shader-proc").toString(), "");
    }
}

// The program applies the user shader and the script by name: the page shows and keeps the
// named ones whatever their place in the lists, and a name not loaded this time stays stored.
TEST_F(SettingsDialog, VideoPageKeepsShaderAndScriptByName)
{
    qfConfigVideo *video = dialog->videoPage;
    AXObject *stored = settings()->node("Video");
    const auto store = [&](int shader, const char *shaderName, int script, const char *scriptName) {
        stored->setAttribute("screen-shader", shader);
        stored->setAttribute("screen-shader-proc", AString(shaderName));
        stored->setAttribute("texture-script", script);
        stored->setAttribute("texture-script-proc", AString(scriptName));
    };
    // Index and name are checked together, as a save has to keep the two in step.
    const auto expectStored = [&](int shader, const char *shaderName, int script, const char *scriptName) {
        EXPECT_EQ(stored->attribute("screen-shader").toInt(), shader);
        EXPECT_EQ(stored->attribute("screen-shader-proc").toString(), shaderName);
        EXPECT_EQ(stored->attribute("texture-script").toInt(), script);
        EXPECT_EQ(stored->attribute("texture-script-proc").toString(), scriptName);
    };

    // Chosen when the lists were {crt} and {hq16, hq32}; a script and a shader were added in
    // front of them since.
    store(2, "crt", 1, "hq16");
    dialog->slotShaderList({"blur", "crt"});
    dialog->slotScalerList({"nearest", "hq16", "hq32"});
    select(descSMS(), "SMS");
    EXPECT_EQ(video->imageFilter->currentText(), "Шейдер: crt");
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq16");
    dialog->close();
    expectStored(3, "crt", 2, "hq16");

    // Names no longer loaded: shown as missing and stored again unchanged until the user picks
    // another item; then the missing item goes at the next load.
    store(4, "gone", 5, "skipped");
    select(descSMS(), "SMS");
    EXPECT_EQ(video->imageFilter->currentText(), "Шейдер: gone (не найден)");
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: skipped (не найден)");
    dialog->close();
    expectStored(4, "gone", 5, "skipped");
    select(descSMS(), "SMS");
    // Item 3 is "hq32", the third script after the fixed item, also while the missing entry is in
    // the combo.
    video->textureScript->setCurrentIndex(3);
    video->imageFilter->setCurrentIndex(1);
    dialog->close();
    expectStored(1, "", 3, "hq32");
    select(descSMS(), "SMS");
    // One fixed item plus three scripts, and two fixed items plus two shaders: the entries for the
    // missing names are gone after this load.
    EXPECT_EQ(video->textureScript->count(), 4);
    EXPECT_EQ(video->imageFilter->count(), 4);
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq32");
}

// Before the frontend has listed its shaders and scripts the stored names are missing; the
// lists, when they come, bring them back.
TEST_F(SettingsDialog, VideoPageFindsStoredNamesInLateLists)
{
    qfConfigVideo *video = dialog->videoPage;
    AXObject *stored = settings()->node("Video");
    stored->setAttribute("screen-shader", 2);
    stored->setAttribute("screen-shader-proc", AString("crt"));
    stored->setAttribute("texture-script", 1);
    stored->setAttribute("texture-script-proc", AString("hq32"));
    // The lists have not arrived, so loading has to keep the stored names on the page for the
    // slots below to find.
    select(descSMS(), "SMS");
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq32 (не найден)");
    dialog->slotShaderList({"crt"});
    dialog->slotScalerList({"hq16", "hq32"});
    // The lists alone select the named items, without another select. The script moves from stored
    // index 1 to item 2, and the count of 3 shows that its missing entry was replaced and not kept
    // beside it.
    EXPECT_EQ(video->imageFilter->currentIndex(), 2);
    EXPECT_EQ(video->textureScript->currentIndex(), 2);
    EXPECT_EQ(video->textureScript->count(), 3);
    dialog->close();
    EXPECT_EQ(stored->attribute("texture-script").toInt(), 2);
    EXPECT_EQ(stored->attribute("texture-script-proc").toString(), "hq32");
}

// A chosen script the frontend has not listed reads as still compiling, as refused (naming its
// log) or as missing; the scripts join the list in the folder's order as they arrive, and the
// chosen one is selected when it comes.
TEST_F(SettingsDialog, VideoPageTellsWhyAChosenScriptIsNotListed)
{
    qfConfigVideo *video = dialog->videoPage;
    AXObject *stored = settings()->node("Video");
    stored->setAttribute("texture-script", 2);
    stored->setAttribute("texture-script-proc", AString("hq-all"));
    dialog->slotScalerList({"nearest"});
    // The first list names scripts still compiling, the second the files that were refused.
    dialog->slotScalerStates({"hq-all", "smooth"}, {});
    select(descSMS(), "SMS");
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq-all (компилируется)");
    // Another script's arrival rebuilds the list but must not disturb the chosen one, which is
    // still waiting.
    dialog->slotScalerList({"nearest", "smooth"});
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq-all (компилируется)");
    // The refused entry is a file name, yet it is matched to the script "hq-all"; the log named in
    // the caption is that full file name with ".log" added.
    dialog->slotScalerStates({}, {"hq-all.old.as"});
    EXPECT_EQ(video->textureScript->currentText(),
              "Скрипт: hq-all (отклонён, см. scalers/hq-all.old.as.log)");
    EXPECT_EQ(video->textureScript->toolTip(), "Скрипт: hq-all (отклонён, см. scalers/hq-all.old.as.log)");
    dialog->close();
    // Saving while the script is refused keeps the old index and name, so the choice survives
    // until the script loads again.
    EXPECT_EQ(stored->attribute("texture-script").toInt(), 2);
    EXPECT_EQ(stored->attribute("texture-script-proc").toString(), "hq-all");
    dialog->slotScalerStates({}, {});
    select(descSMS(), "SMS");
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq-all (не найден)");

    dialog->slotScalerList({"alpha", "nearest", "hq-all", "smooth"});
    QStringList items;
    for (int i = 0; i < video->textureScript->count(); ++i) items << video->textureScript->itemText(i);
    // Comparing the complete list also shows that no status entry is left behind once the real
    // item exists. The chosen script is the third one after the fixed item, hence index 3 below.
    EXPECT_EQ(items,
              QStringList({"Нет", "Скрипт: alpha", "Скрипт: nearest", "Скрипт: hq-all", "Скрипт: smooth"}));
    EXPECT_EQ(video->textureScript->currentText(), "Скрипт: hq-all");
    dialog->close();
    EXPECT_EQ(stored->attribute("texture-script").toInt(), 3);
    EXPECT_EQ(stored->attribute("texture-script-proc").toString(), "hq-all");
}

TEST_F(SettingsDialog, AudioAndOtherPagesClamp)
{
    select(descCV(), "ColecoVision");
    qfConfigAudio *audio = dialog->audioPage;
    qfConfigOther *other = dialog->otherPage;
    // No "Audio" element yet: cleared, full volume, and the volume is created with 100.
    EXPECT_FALSE(audio->swapChannels->isChecked());
    EXPECT_EQ(audio->volume->value(), 100);
    // Nothing has been closed yet, so it is loading, not saving, that creates this attribute.
    EXPECT_EQ(settings()->find("Audio")->attribute("volume").toInt(), 100);
    EXPECT_EQ(other->keyFrame->value(), 1);
    EXPECT_EQ(other->keyFrameCaption->text(), "Опорные кадры при записи раз в 1 сек.");

    struct Case {
        const char *volume, *keyFrame;
        int volumeShown, keyFrameShown;
    };
    // Volume is held to 0..100 and the key frame interval to 1..60. "abc" is present but not a
    // number and reads as 0, which is a valid volume; the default of 100 is for a missing element.
    for (const Case &c : {Case{"150", "90", 100, 60}, Case{"-5", "0", 0, 1}, Case{"40", "", 40, 1},
                          Case{"abc", "-3", 0, 1}, Case{"100", "60", 100, 60}}) {
        settings()->node("Audio")->setAttribute("volume", AString(c.volume));
        settings()->node("Others")->setAttribute("key-frame", AString(c.keyFrame));
        select(descCV(), "ColecoVision");
        EXPECT_EQ(audio->volume->value(), c.volumeShown) << c.volume;
        EXPECT_EQ(other->keyFrame->value(), c.keyFrameShown) << c.keyFrame;
        EXPECT_EQ(other->keyFrameCaption->text(),
                  QString("Опорные кадры при записи раз в %1 сек.").arg(c.keyFrameShown));
        dialog->close();
        EXPECT_EQ(settings()->find("Audio")->attribute("volume").toInt(), c.volumeShown);
        EXPECT_EQ(settings()->find("Others")->attribute("key-frame").toInt(), c.keyFrameShown);
    }
    audio->swapChannels->setChecked(true);
    other->noAutosave->setChecked(true);
    dialog->close();
    EXPECT_EQ(settings()->find("Audio")->attribute("swap-chennels").toString(), "true");
    EXPECT_EQ(settings()->find("Others")->attribute("no-autosave").toString(), "true");
    // This edit is not saved. Showing the dialog loads the pages from the tree again, so the box
    // returns to the stored "true".
    audio->swapChannels->setChecked(false);
    dialog->show();
    EXPECT_TRUE(audio->swapChannels->isChecked());
    dialog->hide();
}

TEST_F(SettingsDialog, CurrentPageAndGeometryAndWhatAClosesWrites)
{
    select(desc3DO(), "3DO");
    // First start: the input page, the default size.
    dialog->show();
    EXPECT_EQ(dialog->container->currentRow(), 0);
    EXPECT_EQ(dialog->container->stack->currentWidget(), dialog->inputPage);
    dialog->close();
    EXPECT_EQ(settings()->attribute("current").toInt(), 0);
    EXPECT_FALSE(settings()->find("Window/Geometry")->value.toString().isEmpty());
    // A single close writes every section, the untouched pages included.
    for (const char *path :
         {"Global/Platform-3DO/Input", "Global/Platform-3DO/Options", "Video", "Audio", "Others"})
        EXPECT_TRUE(settings()->find(path)) << path;

    // The page and the size come back, also in a new dialog on the same node.
    dialog->show();
    dialog->container->setCurrentRow(2);
    EXPECT_EQ(dialog->container->stack->currentWidget(), dialog->audioPage);
    // Built on the minimum size so that the layout cannot enlarge it; a fixed number might fall
    // below the minimum and then not compare equal.
    const QSize size = dialog->minimumSizeHint() + QSize(60, 90);
    dialog->resize(size);
    dialog->close();
    delete dialog;
    // Replaces the fixture's pointer, so TearDown deletes this dialog. The page and size can come
    // from the tree alone, as the first dialog is gone.
    dialog = new qfSettings(settings(), &hub, nullptr);
    select(descSMS(), "SMS");
    dialog->show();
    EXPECT_EQ(dialog->container->currentRow(), 2);
    EXPECT_EQ(dialog->container->stack->currentWidget(), dialog->audioPage);
    EXPECT_EQ(dialog->size(), size);

    // Escape rejects without a close event: nothing is written, and the next showing drops
    // the edit, though the bindings compiled before that carry it.
    AXObject *input = settings()->node("Global/Platform-SMS/Input");
    dialog->inputPage->hideCursor->setChecked(true);
    // Passing the list as parent inserts the item at its end and gives the list ownership, so the
    // test does not delete it.
    QListWidgetItem *row = new QListWidgetItem("Joy=vk1", dialog->inputPage->rowList);
    row->setData(qfConfigInput::roleId, "Joy");
    row->setData(qfConfigInput::roleScript, "vk1");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // QDialog answers Escape with reject, which hides the window without a close event, and the
    // saving is tied to that event.
    QApplication::sendEvent(dialog, &escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(input->attribute("hide-cursor").toBool());
    QHash<QString, QString> table;
    ATArray<feInputData> inputs;
    // Must come before the next show. The bindings are built from the rows on the page, unsaved
    // ones included, and showing the dialog reloads those rows.
    dialog->inputBindings(table, inputs);
    EXPECT_EQ(table.value("vk1"), "0@0@0");
    // A stored page that does not exist leaves the page shown before.
    settings()->setAttribute("current", 9);
    dialog->show();
    EXPECT_EQ(dialog->inputPage->rowList->count(), 0);
    EXPECT_FALSE(dialog->inputPage->hideCursor->isChecked());
    EXPECT_EQ(dialog->container->stack->currentWidget(), dialog->audioPage);
    // Undecodable geometry leaves the size as it is.
    dialog->hide();
    settings()->node("Window/Geometry")->setText(AString("zz12"));
    dialog->show();
    EXPECT_EQ(dialog->size(), size);
    dialog->hide();
}

TEST_F(SettingsDialog, ScreenshotOfEveryPage)
{
    select(desc3DO(), "3DO");
    // The devices are added after the platform was selected. They reach the input page because
    // show loads the pages from the tree once more.
    AXObject *input = settings()->node("Global/Platform-3DO/Input");
    input->addChild("Device")
        ->setAttribute("name", AString("Joy"))
        ->setText(AString("vk65362,vk65364,vk65361,vk65363,vk97,vk115,vk100,vk120,vk65293,vk113,vk101"));
    input->addChild("Device")
        ->setAttribute("name", AString("Mouse"))
        ->setText(AString("c0b0,c0b2,c0b1,c0d0,c0d1"));
    dialog->slotShaderList({"crt"});
    // A chosen script that did not load at this start.
    dialog->slotScalerList({"smooth"});
    settings()->node("Video")->setAttribute("texture-script", 2);
    // Not in the list of one script given above, so the screenshot contains the entry for a
    // missing script.
    settings()->node("Video")->setAttribute("texture-script-proc", AString("hq4x"));
    dialog->resize(760, 520);
    dialog->show();
    // Set after show, which loads stored values and could undo an earlier edit. The hardware
    // renderer makes the FBO and texture controls appear enabled in the picture.
    optionWidget<QComboBox>(dialog->videoPage, "Render")->setCurrentIndex(2);
    const char *names[] = {"settings-input", "settings-video", "settings-audio", "settings-other"};
    // The names stand in the order of the rows, and the stack must follow each row change before
    // the picture is taken, or a shot would get another page's name.
    for (int row = 0; row < 4; ++row) {
        dialog->container->setCurrentRow(row);
        EXPECT_EQ(dialog->container->stack->currentIndex(), row);
        EXPECT_TRUE(saveShot(dialog, names[row]));
    }
    dialog->hide();
}

} // namespace
