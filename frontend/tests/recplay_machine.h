// The Master System test cartridge and a machine's whole state as bytes, for the recording
// tests and benchmark, which record and replay it headless and in the window.
#pragma once

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "machine/platform.h"
#include "savestate/savestation.h"

// A 128 KB image: the test cartridge in banks 0-1, bank n filled with n. Empty when the
// cartridge was not built.
inline std::vector<uint8_t> masterSystemCart()
{
    std::ifstream in(std::string(Z80_CART_DIR) + "/sms_master.sms", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (image.empty()) return image;
    image.resize(0x20000);
    for (int bank = 2; bank < 8; ++bank) std::memset(image.data() + bank * 0x4000, bank, 0x4000);
    return image;
}

// Serves the cartridge as media 0.
inline int readCart(const std::vector<uint8_t> &cart, int index, void *buffer, int size)
{
    if (index != 0) return -1;
    const int n = std::min(size, int(cart.size()));
    if (n > 0) std::memcpy(buffer, cart.data(), size_t(n));
    return n;
}

// Every state item of every device, in tree order.
inline std::vector<uint8_t> machineState(Platform &machine)
{
    std::vector<uint8_t> out;
    std::function<void(const saveDevState &)> walk = [&](const saveDevState &tree) {
        for (int i = 0; i < tree.records.count(); ++i) {
            const AData &record = tree.records.valueAt(i);
            out.insert(out.end(), record.constData(), record.constData() + record.size());
        }
        for (const saveDevState &child : tree.children) walk(child);
    };
    walk(saveStation::buildTree(&machine, AString()));
    return out;
}
