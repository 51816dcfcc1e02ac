// Per-instruction vectors: 25 random machine states for each of the 1604 opcode
// forms, with the registers, memory, port traffic and cycle count after one instruction.
// The framework headers come before Qt's, whose keyword macros they must not see.
#include "z80_test_bus.h"
#include "z80_vector_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace
{

const QString kVectorDir = QStringLiteral(STELVAR_SHARED_DIR "/oracles/z80/sst-v1");

struct Regs
{
    int pc, sp, a, f, b, c, d, e, h, l, i, r, ix, iy, af_, bc_, de_, hl_, im, iff1, iff2, wz;
};

Regs readRegs(const QJsonObject& o)
{
    auto v = [&](const char* key) { return o.value(QLatin1String(key)).toInt(); };
    return {v("pc"), v("sp"), v("a"), v("f"), v("b"), v("c"), v("d"), v("e"), v("h"), v("l"), v("i"), v("r"),
            v("ix"), v("iy"), v("af_"), v("bc_"), v("de_"), v("hl_"), v("im"), v("iff1"), v("iff2"), v("wz")};
}

void setState(cpuZ80& cpu, const Regs& s)
{
    cpu.PC = uint16_t(s.pc);
    cpu.SP = uint16_t(s.sp);
    cpu.AF = uint16_t((s.a << 8) | s.f);
    cpu.BC = uint16_t((s.b << 8) | s.c);
    cpu.DE = uint16_t((s.d << 8) | s.e);
    cpu.HL = uint16_t((s.h << 8) | s.l);
    cpu.IX = uint16_t(s.ix);
    cpu.IY = uint16_t(s.iy);
    cpu.altAF = uint16_t(s.af_);
    cpu.altBC = uint16_t(s.bc_);
    cpu.altDE = uint16_t(s.de_);
    cpu.altHL = uint16_t(s.hl_);
    cpu.I = uint8_t(s.i);
    cpu.R = uint8_t(s.r);
    cpu.IM = uint8_t(s.im);
    cpu.IFF1 = uint8_t(s.iff1);
    cpu.IFF2 = uint8_t(s.iff2);
    cpu.LostRegs = uint16_t(s.wz);
}

std::string hex(int v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// Runs every vector of one file and returns a description of the first few mismatches.
std::string runFile(const QString& path, int& vectors)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot open " + path.toStdString();
    const QJsonArray tests = QJsonDocument::fromJson(file.readAll()).array();
    // "dd cb __ 46" names DD CB d 46; the allowance rules take the bytes without blanks.
    QString form = QFileInfo(path).completeBaseName().toLower();
    form.remove(' ').remove('_');
    const Z80Allowance allow = z80Allowance(form.toStdString());
    std::string failures;
    int failed = 0;

    for (const QJsonValue& testValue : tests)
    {
        const QJsonObject test = testValue.toObject();
        const QJsonObject initial = test.value("initial").toObject();
        const QJsonObject expectedState = test.value("final").toObject();
        Z80TestBus bus;
        cpuZ80& cpu = *bus.cpu;
        setState(cpu, readRegs(initial));
        for (const QJsonValue& cell : initial.value("ram").toArray())
            bus.memory[cell.toArray()[0].toInt()] = uint8_t(cell.toArray()[1].toInt());
        std::vector<PortAccess> expectedWrites;
        std::vector<PortAccess> inputs;
        for (const QJsonValue& port : test.value("ports").toArray())
        {
            const QJsonArray p = port.toArray();
            const PortAccess access{uint16_t(p[0].toInt()), uint8_t(p[1].toInt())};
            (p[2].toString() == "w" ? expectedWrites : inputs).push_back(access);
        }
        bus.portInput = [&inputs](uint16_t port) -> uint8_t {
            for (const PortAccess& in : inputs)
                if (in.port == port)
                    return in.value;
            return 0xFF;
        };

        const int cycles = cpu.step();
        ++vectors;

        Regs want = readRegs(expectedState);
        if (allow.eiRunsNext)
        {
            want.pc = (want.pc + 1) & 0xFFFF;
            want.r = (want.r & 0x80) | ((want.r + 1) & 0x7F);
        }
        // These vectors leave a halted processor's PC after the HALT; here it stays on it.
        if (form == "76" || form == "dd76" || form == "fd76")
            want.pc = (want.pc - 1) & 0xFFFF;
        const bool repeating = cpu.PC == readRegs(initial).pc;
        const bool relaxed = !allow.onlyWhenRepeating || repeating;
        const uint8_t flagMask = relaxed ? allow.flagMask : 0xFF;
        std::string diff;
        auto check = [&](const char* name, int got, int expected) {
            if (got != expected)
                diff += std::string(" ") + name + "=" + hex(got) + " want " + hex(expected);
        };
        check("pc", cpu.PC, want.pc);
        check("sp", cpu.SP, want.sp);
        check("a", cpu.AF >> 8, want.a);
        check("f", cpu.AF & flagMask, want.f & flagMask);
        check("bc", cpu.BC, (want.b << 8) | want.c);
        check("de", cpu.DE, (want.d << 8) | want.e);
        check("hl", cpu.HL, (want.h << 8) | want.l);
        check("ix", cpu.IX, want.ix);
        check("iy", cpu.IY, want.iy);
        check("af'", cpu.altAF, want.af_);
        check("bc'", cpu.altBC, want.bc_);
        check("de'", cpu.altDE, want.de_);
        check("hl'", cpu.altHL, want.hl_);
        check("i", cpu.I, want.i);
        check("r", cpu.R, want.r);
        check("im", cpu.IM, want.im);
        check("iff1", cpu.IFF1, want.iff1);
        check("iff2", cpu.IFF2, want.iff2);
        if (allow.compareLatch || !relaxed)
            check("latch", cpu.LostRegs, want.wz);
        check("cycles", cycles, int(test.value("cycles").toArray().size()) + (allow.eiRunsNext ? 4 : 0));
        for (const QJsonValue& cell : expectedState.value("ram").toArray())
        {
            const int address = cell.toArray()[0].toInt();
            check(("mem" + hex(address)).c_str(), bus.memory[address], cell.toArray()[1].toInt());
        }
        if (bus.portWrites != expectedWrites)
            diff += " port writes differ";
        if (!diff.empty() && ++failed <= 3)
            failures += "  " + test.value("name").toString().toStdString() + ":" + diff + "\n";
    }
    if (failed > 3)
        failures += "  ... " + std::to_string(failed) + " of " + std::to_string(tests.size()) + " vectors fail\n";
    return failures;
}

TEST(Z80SingleStep, EveryOpcodeFormMatchesItsVectors)
{
    const QStringList files = QDir(kVectorDir).entryList({"*.json"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1604) << "vector set not found in " << kVectorDir.toStdString();
    int vectors = 0;
    for (const QString& name : files)
    {
        const std::string failures = runFile(kVectorDir + "/" + name, vectors);
        EXPECT_TRUE(failures.empty()) << name.toStdString() << "\n" << failures;
    }
    EXPECT_EQ(vectors, 1604 * 25);
}

}  // namespace
