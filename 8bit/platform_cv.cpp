/*
 * Wires a Z80, a video chip and a sound chip into a ColecoVision and keeps them in step. The
 * constructor maps memory, loads both media slots and registers the saved values; runFrame() then
 * alternates one processor instruction with the lines and samples that the tick counters say are
 * due. Port accesses made during an instruction reach the video chip, the sound chip or the
 * controllers, where the last selector write decides which half of a pad is seen. Interrupts pass
 * through nmiPending, raised in notify() and consumed by the frame loop.
 */
#include "8bit/platform_cv.h"

#include <cstring>

#include "acore/atranslate.h"
#include "machine/frontend.h"

namespace {

// Keypad codes of the keys "0"-"9", "*" and "#" (controls 6 to 17), as the controller's
// diode matrix encodes them.
constexpr uint8_t kKeypadCodes[12] = {0x0A, 0x0D, 0x07, 0x0C, 0x02, 0x03, 0x0E, 0x05, 0x01, 0x0B, 0x09, 0x06};

// What the processor reads where nothing drives the data bus.
struct OpenBus {
    // One page is enough: the processor indexes a mapped page with the low address byte only, so
    // many pages can share this block.
    uint8_t bytes[256];
    constexpr OpenBus() : bytes()
    {
        for (uint8_t &b : bytes) b = 0xFF;
    }
};
constexpr OpenBus kOpenBus;

// These values index the control list built in description(), so both must keep the same order:
// digits take 6 to 15, star 16 and pound 17.
enum Control : uint32_t { Up = 0, Down = 1, Left = 2, Right = 3, R = 4, L = 5, FirstKey = 6 };

} // namespace

// The chips are members built in the order the machine's children list them; the Z80 comes
// last so that the ports it is bound to exist before it can run.
platformCV::platformCV()
    : Platform("ColecoVision"), video("TMS9918A", this, 0, 0), sound("SN76489", this, 3572100, 44100),
      cpu("Z80", this, 0)
{
    cpu.memRead.bind(this, &platformCV::readMemory);
    cpu.memWrite.bind(this, &platformCV::writeMemory);
    cpu.ioRead.bind(this, &platformCV::readPort);
    cpu.ioWrite.bind(this, &platformCV::writePort);
    // The map never changes: the processor reads and writes its pages directly, as
    // readMemory and writeMemory decode them.
    for (int page = 0; page < 256; ++page) {
        const int address = page << 8;
        // The shift leaves the top three address bits. Page 0x64 is address 0x6400, case 3, at RAM
        // offset 0: the 1 KB repeats throughout 0x6000-0x7FFF. Pages given no write entry stay
        // null, so writes to them go to writeMemory().
        switch (page >> 5) {
        case 0: cpu.readPages[page] = bios + address; break;
        case 1:
        case 2: cpu.readPages[page] = kOpenBus.bytes; break;
        case 3:
            cpu.readPages[page] = ram + (address & 0x3FF);
            cpu.writePages[page] = ram + (address & 0x3FF);
            break;
        default: cpu.readPages[page] = cartridge + (address & 0x7FFF); break;
        }
    }
    if (gFrontend) execCounter = gFrontend->xProfileRegister("Exec", 0);

    // Both buffers start zeroed: a short or failed read leaves zeros, never old memory.
    std::memset(bios, 0, sizeof(bios));
    std::memset(cartridge, 0, sizeof(cartridge));
    std::memset(ram, 0, sizeof(ram));
    if (gFrontend) {
        gFrontend->xMediaRead(0, bios, int(sizeof(bios)));
        gFrontend->xMediaRead(1, cartridge, int(sizeof(cartridge)));
    }

    registerItem("RAM", ram, AString());
    registerItem("VDLPTicks", vdlpTicks, "32@u");
    registerItem("SGTicks", sgTicks, "32@u");
    registerItem("InputSelector", inputSelector, "8@h");
    reset();
}

platformCV::~platformCV()
{
    // The chips are members: the Device destructor must not delete them.
    releaseChildren();
}

platformDesc platformCV::description()
{
    platformDesc desc;
    platformMediaSlot bios;
    bios.kind = platformSlotKind::Dump;
    bios.flags = 0;
    bios.id = "BIOS";
    platformMediaSlot cart;
    cart.kind = platformSlotKind::Dump;
    cart.flags = platformSlotFlag::Optional | platformSlotFlag::GameMedium;
    cart.id = "CARTRIDGE";
    desc.media.append(bios).append(cart);
    desc.inputCapacity = 2;

    platformInputDevice joy;
    joy.id = "Joy";
    joy.title = translate("Геймпад");
    joy.cost = 1;
    const auto add = [&joy](const AString &id, const AString &title) {
        platformInputControl control;
        control.kind = 0;
        control.id = id;
        control.title = title;
        joy.controls.append(control);
    };
    add("Up", translate("Верх"));
    add("Down", translate("Низ"));
    add("Left", translate("Лево"));
    add("Right", translate("Право"));
    add("R", "R");
    add("L", "L");
    for (char digit = '0'; digit <= '9'; ++digit) {
        const char text[2] = {digit, 0};
        add(text, text);
    }
    add("star", "*");
    add("pound", "#");
    desc.devices.append(joy);

    desc.options = ATArray<platformOption>(OptionCount);
    platformOption &sprites = desc.options[OptionNotAllSprites];
    sprites.page = platformOptionPage::Video;
    sprites.kind = platformOptionKind::CheckBox;
    sprites.id = "NotAllSprites";
    sprites.texts.append(translate("Учитывать ограничения консоли на спрайты"));
    return desc;
}

void platformCV::reset()
{
    // Only RAM is cleared; the BIOS and cartridge buffers are filled once, in the constructor, and
    // must survive a reset.
    std::memset(ram, 0, sizeof(ram));
    nmiPending = false;
    inputSelector = 1;
    sgTicks = 0;
    vdlpTicks = 0;
    Device::reset();
}

bool platformCV::valueChanged(const AString &itemName)
{
    // The frame loop never leaves more than one instruction's worth owed to a chip; a larger
    // value would make the next frame catch up for minutes.
    if (itemName == "VDLPTicks") return vdlpTicks >= 0 && vdlpTicks < kCyclesPerLine + kInstructionSlack;
    if (itemName == "SGTicks") return sgTicks >= 0 && sgTicks < kCyclesPerSample + kInstructionSlack;
    return true;
}

int platformCV::notify(Device *, int code, void *)
{
    if (code != devNotify::Interrupt) return 0;
    // Only a flag is set, as the signal can arrive while a chip is being stepped; runFrame()
    // enters the interrupt between instructions.
    nmiPending = true;
    return 1;
}

void platformCV::setOption(int index, int value)
{
    // The sense is inverted: 1 keeps the console's sprite limit, 0 lifts it.
    if (index == OptionNotAllSprites) video.unlimitedSprites = value == 0;
}

void platformCV::runFrame()
{
    if (gFrontend) gFrontend->xProfileStart(execCounter);
    // The budget is local, so cycles run past its end are not deducted from the next frame; what
    // the chips are owed does carry over, in the tick members.
    int budget = kFrameCycles;
    while (budget > 0) {
        int cycles = cpu.step();
        if (nmiPending) {
            // The cost of entering the interrupt joins this pass's cycles, so the chips and the
            // budget are charged for it too.
            cycles += cpu.nmi();
            nmiPending = false;
        }
        while (sgTicks >= kCyclesPerSample) {
            sgTicks -= kCyclesPerSample;
            sound.sample();
        }
        while (vdlpTicks >= kCyclesPerLine) {
            vdlpTicks -= kCyclesPerLine;
            video.stepLine();
            // Checked after each line, so that an interrupt raised by one line is taken before the
            // next is drawn.
            if (nmiPending) {
                cycles += cpu.nmi();
                nmiPending = false;
            }
        }
        // Added after the catch-up loops, so the chips run one pass behind the processor and the
        // last pass of a frame is settled in the next one.
        sgTicks += cycles;
        tickCounter += uint32_t(cycles);
        vdlpTicks += cycles;
        budget -= cycles;
    }
    if (gFrontend) {
        gFrontend->xFlushAudio();
        gFrontend->xProfileStop(execCounter);
    }
}

void platformCV::presentFrame(bool)
{
    if (gFrontend) gFrontend->xPresentFrame(video.screen, video.frame);
}

uint8_t platformCV::readMemory(uint16_t address)
{
    // Must decode exactly as the page table does, which serves the processor's own reads. For
    // example, 0x7401 selects case 3 and RAM byte 1.
    switch (address >> 13) {
    case 0: return bios[address];
    case 1:
    case 2: return 0xFF;
    case 3: return ram[address & 0x3FF];
    default: return cartridge[address & 0x7FFF];
    }
}

void platformCV::writeMemory(uint16_t address, uint8_t value)
{
    if ((address >> 13) == 3) ram[address & 0x3FF] = value;
}

uint8_t platformCV::readPort(uint16_t port)
{
    // Only bits 5 to 7 choose the device, so each one repeats over 32 ports. Port 0xBE reads video
    // data and 0xBF the status; 0xFC reads controller 0 and 0xFF controller 1.
    switch (port & 0xE0) {
    case 0xA0: return (port & 1) ? video.readStatus() : video.readData();
    case 0xE0: return readController((port >> 1) & 1);
    default: return 0xFF;
    }
}

void platformCV::writePort(uint16_t port, uint8_t value)
{
    switch (port & 0xE0) {
    // The written value is ignored: the port alone selects the keypad half here, or the stick half
    // at 0xC0.
    case 0x80: inputSelector = 1; break;
    case 0xA0:
        if (port & 1)
            video.writeControl(value);
        else
            video.writeData(value);
        break;
    case 0xC0: inputSelector = 0; break;
    case 0xE0: sound.write(value); break;
    default: break;
    }
}

uint8_t platformCV::readController(int index)
{
    ATArray<feInputData> *inputs = gFrontend ? gFrontend->xGetInputData() : nullptr;
    if (!inputs || inputs->count() <= index) return 0xFF;
    feInputData &pad = (*inputs)[index];
    const auto pressed = [&pad](uint32_t control) { return pad.readControl(control) != 0; };
    if (inputSelector == 0) {
        // Lines are active low, so a pressed control clears its bit: Up with L gives 0x3E, and an
        // idle stick reads 0x7F.
        uint8_t value = 0x7F;
        if (pressed(Left)) value &= ~0x08;
        if (pressed(Down)) value &= ~0x04;
        if (pressed(Right)) value &= ~0x02;
        if (pressed(Up)) value &= ~0x01;
        if (pressed(L)) value &= ~0x40;
        return value;
    }
    uint8_t code = 0x0F;
    // A single code fits in the low four bits, so the first pressed key in list order wins; with
    // none pressed they stay 0x0F.
    for (uint32_t key = 0; key < 12; ++key)
        if (pressed(FirstKey + key)) {
            code = kKeypadCodes[key];
            break;
        }
    // Key "5" gives 0x03, hence 0x73, or 0x33 while R is held as well.
    uint8_t value = code | 0x70;
    if (pressed(R)) value &= ~0x40;
    return value;
}
