#include "8bit/platform_sms.h"

#include <cstring>

#include "acore/atranslate.h"
#include "machine/frontend.h"

namespace {

bool listed(const AString &digest, std::initializer_list<const char *> list)
{
    for (const char *entry : list)
        if (digest == entry) return true;
    return false;
}

// Known images that need a setting of their own, by the MD5 of the bare image.
const std::initializer_list<const char *> kRamFillImages = {
    "752ed6cc6a06185a443fb1f84acf8b6a",
    "31957c960e103bd95982405093b49ce8",
};
const std::initializer_list<const char *> kPalImages = {
    "3d24a52e98e6c85d7c059386451ce749", "5ac58b3a7fda23161ab1185b3ee797ac",
    "1389419d90834d3700b772e984143fde", "27fba4b7db989c663dda11c255cf49f3",
    "458fc29765865fdaaf3f56808c94d8a6", "09202bc26fcf19ebd3ffcbd80e23ed9d",
    "7debf96f69c896d8571a6ad6cfacf502", "c68b86706784801eff53a4ca4500ff21",
    "b8eb0cb6a9d16cfd08d9c03297fcd445", "a90cf8d68fa8b1f0ba00f0ddb9d547b7",
};
const std::initializer_list<const char *> kNameTableMaskImages = {
    "17364162da3ccee847850dd9b403765c",
    "1fb26de7fe25803778cdc0391c7fb66f",
};
const std::initializer_list<const char *> kHalfRateImages = {
    "558c793aab09b46bed78431348191060", "177eaaa2cab1df16a6b9a372d7d4846a",
    "882dc10b0792be579a745c3f38010642", "a20798b12481284f77cee67ce5e25f2b",
    "7f33fa925c9ede3f5be2c7ba186a917c", "75f3df352aa887baf8df455188ac853a",
    "f83a306d39c35b6f127a531cd62036ae", "2349ee42a09088a4a590e2c65474cdaf",
    "3586416ac6f2aa1fa7dea351afb8ac1c", "d8717eeb943c292c078429a0ed5a8527",
    "945a4202181abe8c50082a65211ef7c7", "def740c2f6f8bfa8626cea411cf500ce",
    "15c4f39cb53e3bc49c9bb84589ba9398", "d2b30058a58facaa437329c13679c788",
};
// Images that run as Master System cartridges whatever their header says.
const std::initializer_list<const char *> kMasterSystemImages = {
    "b61c78140af9d9bcc80ac4a9180c4bf1", "1b0eee8c9d7f125572d700a13e4cbdc4",
    "def740c2f6f8bfa8626cea411cf500ce", "9f1b5eeda4c059268e1f3b0800c3bf13",
    "15c4f39cb53e3bc49c9bb84589ba9398", "b2536fd1edf088aa2ea5fb6d3db28e85",
    "d1944278729e44386188140c359dc6f9", "290056bcb4303d3c53ea7b6aa2a268a7",
    "bd9d0e51a16d2dfe8ac4d622f4882c08", "16b6ea96908c17d4389a5907710a0f4e",
    "7ad445df21c499637e4e78ab1ffa1ab7", "66a8e3133a047fa7d44968efd3c30720",
    "59e311b86223273016a1e70b9c881af2", "d52c5db48882c0c126572a0cdeb5f472",
    "2a3bdd1a6c35eeedbf1a794abfb57b87", "b90eb0b6f572b274e9aa94124ce92fd2",
    "5f731e8f169f6ff914b94c4eac2e6717", "886649dc63aca898ce30a32348192cd5",
    "197e31dcafea7023cc948fea29c50230", "0d636c8d86dafd4f2c337e34e94b1e41",
    "d087b25d96f3f3e9338b0b5ec4fc2aa5", "fd82af26ebbed24f57c4eea8eddf3136",
    "91ab09b8b4d25a08dd0ebe13003e54b5", "93e08b96e19eb89c6ba7e2bf3824c990",
};
// Game Gear images without a Game Gear header.
const std::initializer_list<const char *> kGameGearImages = {
    "880f8daea46ebd93caad2f4d4cd4a3d1", "5330216b69cfd046abcc209cbc22d07e",
    "eba13e76d02e0a051a36d54a8bb55f33", "5e203cd85b4bc7d81b54d8b407e0f307",
    "05d0e3897cb2b6e08c2952730d2c80c1", "b3577e4eae2ea153c9a426426b02e2c8",
    "e2a8a360a6e094c7fa9f42bf70fa70fd", "4a9a33eea5769ceb9943fea1df17f97f",
    "e768a7c45f8ea390d6091032fdf6dcbe", "e528e0e0353d7b23b5791f39e2dcfd16",
    "17fa28fea6102a81aafe7961aff200da", "6dcc9dad807dac324f1bf859a0a0418c",
    "60d5ffe2d56cfe460f86fa4b91c9ca84", "e055fd8adbacaff7b05b62b9def42238",
    "dab499b9648ed017678128a396c9135b", "71919a6d9f0941debce009d1d1817500",
    "a437bf2802d078cde35dbbf2657fa0c8", "31c3b01106796cd8efc1699712d1b271",
    "0c03df9b73f191c27755c3816343827f", "1f4ac9083b5d13d9650328e1687b2582",
    "2daffeafa8d0fff01b34a1135e7959c5", "4c6f9f1994c1ba27f81c6ccdbbf58c08",
    "10407177c68fc7d1c0213eac1a2c7c30", "2c7c03b790658a6e76436b780ba353ac",
    "e49134ddd959298be16a6a702eb4a7a0", "1f7f13111353aeb49205bb3fc1697dd8",
    "a1a9aad76bd9249595346dc3efbf4c9a", "f9c9ece66510f6a265df472124ff3f17",
};

enum Control : uint32_t { Up = 0, Down = 1, Left = 2, Right = 3, L = 4, R = 5, Start = 6 };

} // namespace

// The chips are members built in the order the machine's children list them: the VDP and
// the sound chip exist before the processor whose ports reach them.
platformSMS::platformSMS()
    : Platform("SMS"), cartridge(new uint8_t[kCartridgeBytes]), video("TMS9918A", this, 0, 1),
      sound("SN76489", this, 3572100, 44100), cpu("Z80", this, 0)
{
    cpu.memRead.bind(this, &platformSMS::readMemory);
    cpu.memWrite.bind(this, &platformSMS::writeMemory);
    cpu.ioRead.bind(this, &platformSMS::readPort);
    cpu.ioWrite.bind(this, &platformSMS::writePort);
    if (gFrontend) execCounter = gFrontend->xProfileRegister("Exec", 0);

    std::memset(cartridge.get(), 0, kCartridgeBytes);
    cartridgeSize = gFrontend ? gFrontend->xMediaRead(0, cartridge.get(), kCartridgeBytes) : -1;
    findHeader();

    AString digest;
    if (cartridgeSize < 0) {
        cartridgeSize = 0;
        bankMask = 0;
        mapperKind = 0;
    } else {
        bankMask = bankMaskFor(cartridgeSize);
        if (gFrontend) digest = gFrontend->xMediaDigest(0);
        ramFill = listed(digest, kRamFillImages);
        video.pal50 = listed(digest, kPalImages);
        video.nameTableMask = listed(digest, kNameTableMaskImages);
        selectMapper(digest);
        video.halfRate = listed(digest, kHalfRateImages);
    }
    bindMapper();

    // A listed Master System image overrides its header; a listed Game Gear image without a
    // Game Gear header is one all the same.
    if (listed(digest, kMasterSystemImages)) gameGear = false;
    if (!gameGear) gameGear = listed(digest, kGameGearImages);
    if (gameGear) video.setGameGear();

    registerItem("RAM", ram, AString());
    registerItem("NVRAM", cartridgeRam, AString());
    registerItem("REGS", regs, "R@16 8@h");
    registerItem("VDLPTicks", videoTicks, "32@u");
    registerItem("SGTicks", soundTicks, "32@u");
    reset();
}

platformSMS::~platformSMS()
{
    // The chips are members: the Device destructor must not delete them.
    releaseChildren();
}

platformDesc platformSMS::description()
{
    platformDesc desc;
    platformMediaSlot cart;
    cart.kind = platformSlotKind::Dump;
    cart.flags = platformSlotFlag::GameMedium;
    cart.id = "CARTRIDGE";
    desc.media.append(cart);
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
    add("L", "L");
    add("R", "R");
    add("START", "START");
    desc.devices.append(joy);

    desc.options = ATArray<platformOption>(OptionCount);
    platformOption &sprites = desc.options[OptionNotAllSprites];
    sprites.page = platformOptionPage::Video;
    sprites.kind = platformOptionKind::CheckBox;
    sprites.id = "NotAllSprites";
    sprites.texts.append(translate("Учитывать ограничения консоли на спрайты"));
    return desc;
}

void platformSMS::findHeader()
{
    for (int offset : {0x7FF0, 0x3FF0, 0x1FF0}) {
        if (std::memcmp(cartridge.get() + offset, "TMR SEGA", 8) != 0) continue;
        const int code = cartridge[offset + 15] >> 4;
        regionCode = int32_t(0x80000000u | uint32_t(code));
        // Region codes 5-7 are the Game Gear's.
        if (code >= 5 && code <= 7) gameGear = true;
        return;
    }
}

void platformSMS::reset()
{
    const uint8_t fill = ramFill ? 0xF0 : 0x00;
    std::memset(ram, fill, sizeof(ram));
    std::memset(cartridgeRam, fill, sizeof(cartridgeRam));
    std::memset(regs, 0, sizeof(regs));
    switch (mapperKind) {
    case 4:
    case 6:
    case 7:
        regs[2] = 2;
        regs[3] = 3;
        regs[4] = 4;
        regs[5] = 5;
        break;
    case 3: break;
    case 2: regs[2] = 1; break;
    default:
        regs[2] = 1;
        regs[3] = 2;
        break;
    }
    regs[13] = 0x7F;
    soundTicks = 0;
    videoTicks = 0;
    Device::reset();
    cpu.initAfterBios();
    mapMemory();
}

bool platformSMS::valueChanged(const AString &itemName)
{
    // Between frames the accumulators hold less than one instruction's worth; a larger
    // restored value would make the next frame run the chips for minutes to catch up.
    if (itemName == "VDLPTicks")
        return videoTicks >= -15 * kInstructionSlack && videoTicks <= 15 * kInstructionSlack;
    if (itemName == "SGTicks") return soundTicks >= 0 && soundTicks <= kCyclesPerSample + kInstructionSlack;
    if (itemName == "REGS") mapMemory();
    return true;
}

void platformSMS::event(int code)
{
    if (code == devEvent::DebugDump && gFrontend)
        gFrontend->xWriteDebugFile("vdlram.bin", video.vram, int(sizeof(video.vram)), 1);
    Device::event(code);
}

int platformSMS::notify(Device *, int code, void *)
{
    // The interrupt line is polled from the VDP's flags after every pixel clock.
    return code == devNotify::Interrupt ? 1 : 0;
}

void platformSMS::setOption(int index, int value)
{
    if (index == OptionNotAllSprites) video.unlimitedSprites = value == 0;
}

void platformSMS::presentFrame(bool)
{
    if (gFrontend) gFrontend->xPresentFrame(video.screen, video.frame);
}

// ---- ports ----

uint8_t platformSMS::readPort(uint16_t port)
{
    passOwedClocks();
    portTouched = true;
    // The VDP runs one pixel clock ahead of the processor when it answers.
    videoTicks -= 10;
    video.tick();
    switch (port & 0xC1) {
    case 0x00:
    case 0x01:
        if (!gameGear) return 0xFF;
        switch (port & 0xFF) {
        case 0x00: return uint8_t((startState & 0x80) | (japanese() ? 0 : 0x40));
        case 0x01: return regs[13];
        case 0x03: return 0;
        case 0x05: return regs[12];
        default: return 0xFF;
        }
    case 0x40: return uint8_t(video.vCounter());
    case 0x41: return regs[15];
    case 0x80: return video.readData();
    case 0x81: return video.readStatus();
    case 0xC0: return portA;
    default: {
        // Port B bits 6 and 7 read back the levels written to port 0x3F bits 5 and 7; a
        // Japanese console inverts them, which is how a game tells the two apart.
        uint8_t value = uint8_t((regs[14] & 0x80) | portB | ((regs[14] << 1) & 0x40));
        if (japanese()) value ^= 0xC0;
        return value;
    }
    }
}

void platformSMS::writePort(uint16_t port, uint8_t value)
{
    passOwedClocks();
    portTouched = true;
    switch (port & 0xC1) {
    case 0x00:
        // The memory control port (and the Game Gear's port 0x06) is not modelled.
        break;
    case 0x01:
        if (gameGear && ((port & 0xFF) == 0x01 || (port & 0xFF) == 0x03 || (port & 0xFF) == 0x05)) {
            if ((port & 0xFF) == 0x01) regs[13] = value;
            if ((port & 0xFF) == 0x05) regs[12] = (value & 0x38) ? uint8_t((value & 0x38) | 4) : 0;
            break;
        }
        // I/O control: the H counter is latched when TH (bit 7 or bit 5) rises.
        if (value & ~regs[14] & 0xA0) regs[15] = uint8_t(video.hCounter());
        regs[14] = value;
        break;
    case 0x40:
    case 0x41: sound.write(value); break;
    case 0x80: video.writeData(value); break;
    case 0x81: video.writeControl(value); break;
    default: break;
    }
}

// ---- frame ----

int platformSMS::pollInput()
{
    portA = 0xFF;
    portB = 0x3F;
    ATArray<feInputData> *inputs = gFrontend ? gFrontend->xGetInputData() : nullptr;
    if (!inputs || inputs->count() == 0) return 0;
    feInputData &first = (*inputs)[0];
    for (uint32_t control = Up; control <= R; ++control)
        if (first.readControl(control)) portA &= uint8_t(~(1 << control));
    bool start = first.readControl(Start) != 0;
    if (inputs->count() >= 2) {
        feInputData &second = (*inputs)[1];
        if (second.readControl(Up)) portA &= ~0x40;
        if (second.readControl(Down)) portA &= ~0x80;
        for (uint32_t control = Left; control <= R; ++control)
            if (second.readControl(control)) portB &= uint8_t(~(1 << (control - Left)));
        if (second.readControl(Start)) start = true;
    }
    if (!start) {
        startState = 0x80;
        return 0;
    }
    // PAUSE: one NMI per press, however long it is held.
    int cycles = 0;
    if (startState == 0x80 && !gameGear) cycles = cpu.nmi();
    startState = 0;
    return cycles;
}

void platformSMS::runFrame()
{
    if (gFrontend) gFrontend->xProfileStart(execCounter);
    int budget = kFrameCycles;
    const int nmiCycles = pollInput();
    if (nmiCycles > 0) {
        videoTicks += 15 * nmiCycles;
        soundTicks += nmiCycles;
        tickCounter += uint32_t(nmiCycles);
        budget -= nmiCycles;
    }
    // The interrupt line is level-triggered and looked at after every pixel clock. It can
    // only change where the VDP acts or where the processor touched a port (a status read,
    // a register write), and whether the processor takes it only changes with its enable
    // flag or after a refusal (the instruction after EI); between those points the pixel
    // clocks are counted in one step.
    //
    // Quiet pixel clocks are not even counted step by step: while the clocks owed stay below
    // the next point where the VDP acts (videoDue, in tenths), they are left owed, and passed
    // in one step when the VDP next acts, a port is touched, or the frame ends. Passing them
    // later puts the chip in the same state, as nothing happens at them.
    bool lineMayChange = true;
    bool refused = false;
    int videoDue = 0;
    while (budget > 0) {
        const uint8_t enabledBefore = cpu.IFF1;
        portTouched = false;
        int cycles = 0;
        const bool quiet = !lineMayChange && !refused;
        bool frameDone = false;
        for (;;) {
            cycles = cpu.step();
            soundTicks += cycles;
            videoTicks += 15 * cycles;
            while (soundTicks > 80) {
                soundTicks -= kCyclesPerSample;
                sound.sample();
            }
            // In a quiet stretch the instructions follow one another here until one of them
            // touches a port, changes the enable flag or brings the VDP's next act due.
            if (!quiet || portTouched || cpu.IFF1 != enabledBefore || videoTicks >= videoDue) break;
            tickCounter += uint32_t(cycles);
            budget -= cycles;
            if (budget <= 0) {
                frameDone = true;
                break;
            }
        }
        if (frameDone) break;
        if (portTouched || refused || cpu.IFF1 != enabledBefore) lineMayChange = true;
        refused = false;
        while (videoTicks > 4) {
            if (!lineMayChange) {
                const int quiet = video.quietTicks();
                const int owed = (videoTicks - 5) / 10 + 1;
                const int pass = quiet < owed ? quiet : owed;
                if (pass > 0) {
                    video.skipQuiet(pass);
                    videoTicks -= 10 * pass;
                    continue;
                }
            }
            videoTicks -= 10;
            lineMayChange |= video.tick();
            if (!lineMayChange) continue;
            lineMayChange = false;
            if (interruptLine()) {
                const int taken = cpu.irq(0);
                if (taken > 0) {
                    soundTicks += taken;
                    videoTicks += 15 * taken;
                    cycles += taken;
                } else {
                    refused = true;
                }
            }
        }
        videoDue = 10 * video.quietTicks() + 5;
        tickCounter += uint32_t(cycles);
        budget -= cycles;
    }
    passOwedClocks();
    if (gFrontend) {
        gFrontend->xFlushAudio();
        gFrontend->xProfileStop(execCounter);
    }
}

// Passes the quiet pixel clocks the frame loop left owed (see runFrame).
void platformSMS::passOwedClocks()
{
    if (videoTicks <= 4) return;
    const int owed = (videoTicks - 5) / 10 + 1;
    video.skipQuiet(owed);
    videoTicks -= 10 * owed;
}
