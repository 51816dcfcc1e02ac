// The 3DO's static description (media slots, controllers, options) and the options applied to
// a running machine.
#include "3do/platform/platform_3do.h"
#include "acore/atranslate.h"

namespace {

// Describes the 3DO to its host and applies option changes to the live machine. Small helpers
// build slots, controls, devices and options from literals; mediaList, inputList and optionList
// assemble them, and description() gathers the results into one platformDesc. The two halves meet
// in the option indices: optionList gives each index its choice texts, and setOption receives that
// index with the position of the chosen text. The order of the texts and the lookup tables in
// setOption must therefore change together. Titles pass through translate, while ids stay as
// written.
platformMediaSlot slot(const char *id, int kind, int flags)
{
    platformMediaSlot s;
    s.id = AString(id);
    s.kind = kind;
    s.flags = flags;
    return s;
}

// A control: the title is translated unless it equals the id.
platformInputControl control(const char *id, const char *title = nullptr, int kind = 0)
{
    platformInputControl c;
    c.kind = kind;
    c.id = AString(id);
    c.title = title ? translate(AString(title)) : AString(id);
    return c;
}

// The device title goes through translate here, while the controls arrive with their titles
// already settled by control(). They keep the order of the braces.
platformInputDevice device(const char *id, const char *title, int cost,
                           std::initializer_list<platformInputControl> controls)
{
    platformInputDevice d;
    d.id = AString(id);
    d.title = translate(AString(title));
    d.cost = cost;
    for (const platformInputControl &c : controls) d.controls.append(c);
    return d;
}

// texts: the title, then the choices; a choice starting with '=' is stored as it is.
platformOption option(const char *id, int page, int kind, uint32_t flags,
                      std::initializer_list<const char *> texts)
{
    platformOption o;
    o.id = AString(id);
    o.page = page;
    o.kind = kind;
    o.flags = flags;
    // The title goes in first, so choice n ends up at texts[n + 1]. "=0.5" is stored as "0.5";
    // "100% + вне кадра" contains words, so it has no '=' and is translated.
    for (const char *text : texts) {
        if (text[0] == '=')
            o.texts.append(AString(text + 1));
        else
            o.texts.append(translate(AString(text)));
    }
    return o;
}

} // namespace

ATArray<platformMediaSlot> platform3DO::mediaList()
{
    // The position in this list is the media index: the disc is 0 and the BIOS is 1, as the boot
    // tests fill them. A slot inserted ahead of others would shift their indices.
    ATArray<platformMediaSlot> media;
    using namespace platformSlotKind;
    using namespace platformSlotFlag;
    media.append(slot("CD-ROM", Disc, Optional | GameMedium));
    media.append(slot("BIOS", Dump, 0));
    media.append(slot("FONT-ROM", Dump, Optional));
    media.append(slot("FMV-ROM", Dump, Optional));
    media.append(slot("NVRAM", Storage, Optional));
    return media;
}

platform3DO::inputDescription platform3DO::inputList()
{
    inputDescription input;
    input.inputCapacity = 240;
    input.devices.append(device("Joy", "Геймпад", 16,
                                {control("Up", "Верх"), control("Down", "Низ"), control("Left", "Лево"),
                                 control("Right", "Право"), control("A"), control("B"), control("C"),
                                 control("X"), control("P"), control("L"), control("R")}));
    input.devices.append(device(
        "Mouse", "Мышь/Трекбол", 32,
        {control("LeftButton", "Левая кнопка"), control("MiddleButton", "Средняя кнопка"),
         control("RightButton", "Правая кнопка"), control("X", nullptr, 3), control("Y", nullptr, 3)}));
    input.devices.append(
        device("Lightgun", "Световой пистолет", 40,
               {control("Fire", "Огонь"), control("Reload", "Перезарядка"), control("X", nullptr, 2),
                control("Y", nullptr, 2), control("Service", "Сервис"), control("Coin", "Монетоприемник"),
                control("Start", "Старт"), control("Holster", "Кобура"),
                control("Crosshair", "Рисовать прицел?", 4)}));
    input.devices.append(
        device("OrbAtak", "Сервисный контроллер OrbAtak", 24,
               {control("Service", "Сервис"), control("LeftCoin", "Левый монеториемник"),
                control("LeftStart", "Левый старт"), control("RightCoin", "Правый монеториемник"),
                control("RightStart", "Правый старт")}));
    // The id "X" occurs twice in this device, first with kind 0 and later with kind 1, so an id
    // alone does not identify a control here.
    input.devices.append(
        device("Flightstick", "Джойстик Flightstick Pro", 72,
               {control("Up", "Верх"), control("Down", "Низ"), control("Left", "Лево"),
                control("Right", "Право"), control("A"), control("B"), control("C"), control("X"),
                control("P"), control("L"), control("R"), control("Fire", "Огонь"), control("X", nullptr, 1),
                control("Y", nullptr, 1), control("Z", nullptr, 1)}));
    return input;
}

ATArray<platformOption> platform3DO::optionList()
{
    using namespace platformOptionPage;
    using platformOptionFlag::HeldAtZero;
    using platformOptionFlag::Recorded;
    using platformOptionFlag::RenderChange;
    using platformOptionKind::CheckBox;
    using platformOptionKind::Choice;
    // Every option is placed at its own index, so the list cannot drift from optionIndex.
    ATArray<platformOption> options(OptionCount);
    options[OptionRender] = option(
        "Render", Video, Choice, RenderChange,
        {"Рендер", "Программный (Аппроксимация)", "Программный (Оригинал)", "Аппаратный (Экспериментально)"});
    // Only the hardware renderer announces bit 0 of the render change.
    options[OptionRender].choiceExtras.append(0).append(0).append(1);
    options[OptionVideoMode] =
        option("Video Mode", Video, Choice, 0, {"Видеопоток", "Внутренний", "Интерполированный"});
    options[OptionLowAccuracy] =
        option("Low Accuracy", Video, CheckBox, 0, {"Не отслеживать модификации пикселов процессором"});
    options[OptionLowAccuracy].extraA = RenderChange;
    // These sixteen choices pair by position with the scales table in setOption; "---" is choice 0
    // and leaves the ARM unscaled.
    options[OptionARMScale] =
        option("ARM Scale", Others, Choice, Recorded,
               {"Множитель ARM", "=---", "=0.5", "=0.6", "=0.7", "=0.8", "=0.9", "=1.1", "=1.3", "=1.4",
                "=1.6", "=1.7", "=2.0", "=2.2", "=2.6", "=3.2", "=4.0"});
    options[OptionMultiTaskDSP] =
        option("Multy Task DSP", Others, CheckBox, HeldAtZero, {"Эмулровать DSP в отдельном потоке"});
    options[OptionMultiTaskCEL] =
        option("Multy Task CEL", Others, CheckBox, 0, {"Эмулровать CEL-Engine в отдельном потоке"});
    options[OptionMultiTaskCEL].extraB = RenderChange;
    options[OptionCDROMSpeed] = option("CD-ROM Speed", Others, Choice, Recorded,
                                       {"Скорость CD-привода", "Согласно платформе", "=1x", "=2x", "=4x",
                                        "=8x", "=16x", "=32x", "=64x", "Без ограничений"});
    options[OptionCELRate] = option(
        "CEL Rate", Others, Choice, Recorded,
        {"Учет циклов CEL-Engine", "=100%", "100% + вне кадра", "=50%", "=25%", "=12%", "Не учитывать"});
    options[OptionPostCCB] =
        option("Post CCB", Video, CheckBox, 0, {"Отрисовка всех CEL в конце CCB-списка"});
    return options;
}

platformDesc platform3DO::description()
{
    platformDesc desc;
    desc.media = mediaList();
    // The capacity and the devices come out of one call and are split over two fields of the
    // description.
    const inputDescription input = inputList();
    desc.inputCapacity = input.inputCapacity;
    desc.devices = input.devices;
    desc.options = optionList();
    return desc;
}

// Applies one choice to the running machine. Check boxes take any nonzero value as on. An unknown
// index changes no setting, but like every case it still reaches refreshPointerScreen at the end.
void platform3DO::setOption(int index, int value)
{
    switch (index) {
    case OptionRender:
        // The CEL worker reads the render mode while it draws: it finishes first.
        celEngine->event(devEvent::FinishWork);
        // The mode is held here, in the CEL engine and in the display list processor, so the three
        // are set together.
        renderMode = value;
        celEngine->renderMode = value;
        vdlp->setRenderMode(value);
        if (value == 0 || value == 1) syncBitmaps(true);
        break;
    case OptionVideoMode: vdlp->setInterpolation(value != 0); break;
    case OptionLowAccuracy: lowAccuracy = value != 0; break;
    case OptionARMScale: {
        // runFrame hands CLIO (clocks * armScale) >> 4, so 16 leaves the count unchanged and each
        // entry is about 16 divided by its label. "2.0" gives 8: 1000 ARM clocks then advance CLIO
        // by 500. A value outside the table falls back to 16.
        static const int scales[16] = {16, 32, 27, 23, 20, 18, 14, 12, 11, 10, 9, 8, 7, 6, 5, 4};
        armScale = value >= 0 && value < 16 ? scales[value] : 16;
        break;
    }
    case OptionMultiTaskDSP: clio.setThreaded(value != 0); break;
    case OptionMultiTaskCEL: celEngine->setMultiTask(value != 0); break;
    case OptionCDROMSpeed: {
        // From 166666 at 1x, each doubling of the speed halves the period, rounded down, to 2604
        // at 64x. Choice 0 shares the 2x period, and the last choice, without a limit, is 0. A
        // value outside the table gets 83333.
        static const int periods[9] = {83333, 166666, 83333, 41666, 20833, 10416, 5208, 2604, 0};
        clio.xbus.cdDrive.setSectorPeriod(value >= 0 && value < 9 ? periods[value] : 83333);
        break;
    }
    case OptionCELRate: {
        // Each row is {offFrame, rateDivisor}: 50% divides by 2 and 12% by 8. The sixth choice,
        // "Не учитывать", has no row on purpose of the range test below: value 5 fails it and
        // gives 0 and 0, as any unlisted value does. A sixth row would change what that choice
        // does.
        static const int rates[5][2] = {{0, 1}, {1, 1}, {0, 2}, {0, 4}, {0, 8}};
        const bool listed = value >= 0 && value < 5;
        celEngine->offFrame = listed ? rates[value][0] : 0;
        celEngine->rateDivisor = listed ? rates[value][1] : 0;
        break;
    }
    case OptionPostCCB: celEngine->setPostCCB(value != 0); break;
    default: break;
    }
    refreshPointerScreen();
}
