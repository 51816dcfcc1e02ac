// The XBUS device side: the byte FIFOs the bus devices keep their command, status and data
// bytes in, the base of every bus device, and the identification device in slot 15.
#pragma once

#include "machine/device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A byte ring of capacity c held in c + 1 bytes: one byte always stays free, so Up == Down
// means empty. The owners push, pop and count on it directly.
template <class T>
class devFIFO : public Device {
    static_assert(sizeof(T) == 1, "the bus FIFOs hold bytes");

public:
    devFIFO(const AString &name, Device *parent, int capacity)
        : Device(name, parent), capacity(capacity), buffer(size_t(capacity) + 1, T(0))
    {
        // The ring's storage is memory the FIFO owns, registered by its bytes.
        registerMemory(AString("Buffer"), buffer.data(), int32_t(buffer.size()), AString());
        registerItem(AString("Up"), up, AString("32"));
        registerItem(AString("Down"), down, AString("32"));
    }

    void reset() override
    {
        clear();
        Device::reset();
    }

    // Indices from a saved state must lie inside the ring; anything else refuses the load.
    bool valueChanged(const AString &item) override
    {
        if (up < 0 || up > capacity || down < 0 || down > capacity) return false;
        return Device::valueChanged(item);
    }

    int count() const { return up >= down ? up - down : up + capacity + 1 - down; }
    int freeSpace() const { return capacity - count(); }
    bool isEmpty() const { return up == down; }

    // 1 when stored, 0 when the ring was full (the byte is dropped).
    int push(T value)
    {
        if (freeSpace() == 0) return 0;
        buffer[size_t(up)] = value;
        if (++up > capacity) up = 0;
        return 1;
    }
    // 0 from an empty ring, which stays as it is.
    T pop()
    {
        if (isEmpty()) return T(0);
        const T value = buffer[size_t(down)];
        if (++down > capacity) down = 0;
        return value;
    }
    // Up to n bytes as n pops would give them (fewer when the ring holds fewer); the count.
    int popRun(T *out, int n)
    {
        int done = 0;
        while (done < n && !isEmpty()) {
            const int run = std::min(n - done, (up >= down ? up : capacity + 1) - down);
            std::memcpy(out + done, buffer.data() + down, size_t(run));
            done += run;
            down += run;
            if (down > capacity) down = 0;
        }
        return done;
    }
    // The next byte pop would give, without taking it; 0 when empty.
    T front() const { return isEmpty() ? T(0) : buffer[size_t(down)]; }
    void clear()
    {
        std::memset(buffer.data(), 0, buffer.size());
        up = down = 0;
    }
    // The ring's storage, capacity + 1 bytes, for a device that fills it in one piece.
    T *data() { return buffer.data(); }
    int bufferSize() const { return int(buffer.size()); }
    // Marks the first n bytes of the storage as held (n within the capacity).
    void setFilled(int n)
    {
        down = 0;
        up = n < 0 ? 0 : (n > capacity ? capacity : n);
    }

    const int capacity;

private:
    std::vector<T> buffer;
    int32_t up = 0;
    int32_t down = 0;
};

// A device on the XBUS. The bus reaches it through these operations; the defaults answer an
// idle device.
class xbusDevice : public Device {
public:
    xbusDevice(const AString &name, Device *parent) : Device(name, parent) {}

    virtual void tick(int cycles);
    virtual int readStatus();
    virtual void writeCommand(uint32_t value);
    virtual int readPoll();
    virtual void writePoll(uint32_t value);
    virtual int readData();
    virtual void writeData(uint32_t value);
    virtual int readSelect();

    // Poll register bits shared by the bus devices.
    enum : uint8_t {
        StatusInterruptEnable = 0x01,
        DataInterruptEnable = 0x02,
        StatusWaiting = 0x10,
        DataWaiting = 0x20,
    };

protected:
    // A waiting flag with its enable set raises the bus interrupt. It is an edge: raised each
    // time the test passes after a change of the poll register, never withdrawn.
    void interruptTest(uint8_t poll);
};

// The identification device: answers command 0x83 with twelve status bytes.
class xbusId : public xbusDevice {
public:
    xbusId(const AString &name, Device *parent);
    ~xbusId() override;

    void reset() override;
    int readStatus() override;
    void writeCommand(uint32_t value) override;
    int readPoll() override;
    void writePoll(uint32_t value) override;

    devFIFO<unsigned char> statusFIFO;
    devFIFO<unsigned char> commandFIFO;
    uint8_t poll = 0;
};
