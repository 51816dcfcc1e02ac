// Per-instruction vectors: 25 random machine states for each of the 1604 opcode
// forms, with the registers, memory, port traffic and cycle count after one instruction.
// The framework headers come before Qt's, whose keyword macros they must not see.
#include "8bit/tests/z80_reference_data.h"
#include "8bit/tests/z80_test_bus.h"
#include "8bit/tests/z80_vector_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace {

const QString kVectorDir = QStringLiteral(STELVAR_SHARED_DIR "/oracles/z80/sst-v1");

// The vectors keep the 8-bit registers apart and call the hidden latch "wz".
Z80Snapshot readRegs(const QJsonObject &o)
{
    auto v = [&](const char *key) { return unsigned(o.value(QLatin1String(key)).toInt()); };
    return {(v("a") << 8) | v("f"),
            (v("b") << 8) | v("c"),
            (v("d") << 8) | v("e"),
            (v("h") << 8) | v("l"),
            v("af_"),
            v("bc_"),
            v("de_"),
            v("hl_"),
            v("ix"),
            v("iy"),
            v("sp"),
            v("pc"),
            v("wz"),
            v("i"),
            v("r"),
            v("iff1"),
            v("iff2"),
            v("im")};
}

// Runs every vector of one file and returns a description of the first few mismatches.
std::string runFile(const QString &path, int &vectors)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "cannot open " + path.toStdString();
    const QJsonArray tests = QJsonDocument::fromJson(file.readAll()).array();
    // "dd cb __ 46" names DD CB d 46; the allowance rules take the bytes without blanks.
    QString form = QFileInfo(path).completeBaseName().toLower();
    form.remove(' ').remove('_');
    const Z80Allowance allow = z80Allowance(form.toStdString());
    std::string failures;
    int failed = 0;

    for (const QJsonValue &testValue : tests) {
        const QJsonObject test = testValue.toObject();
        const QJsonObject initial = test.value("initial").toObject();
        const QJsonObject expectedState = test.value("final").toObject();
        Z80TestBus bus;
        cpuZ80 &cpu = *bus.cpu;
        const Z80Snapshot start = readRegs(initial);
        start.applyTo(cpu);
        for (const QJsonValue &cell : initial.value("ram").toArray())
            bus.memory[cell.toArray()[0].toInt()] = uint8_t(cell.toArray()[1].toInt());
        std::vector<PortAccess> expectedWrites;
        std::vector<PortAccess> inputs;
        for (const QJsonValue &port : test.value("ports").toArray()) {
            const QJsonArray p = port.toArray();
            const PortAccess access{uint16_t(p[0].toInt()), uint8_t(p[1].toInt())};
            (p[2].toString() == "w" ? expectedWrites : inputs).push_back(access);
        }
        bus.portInput = [&inputs](uint16_t port) -> uint8_t {
            for (const PortAccess &in : inputs)
                if (in.port == port) return in.value;
            return 0xFF;
        };

        const int cycles = cpu.step();
        ++vectors;

        Z80Snapshot want = readRegs(expectedState);
        // These vectors leave a halted processor's PC after the HALT; here it stays on it.
        if (form == "76" || form == "dd76" || form == "fd76") want.pc = (want.pc - 1) & 0xFFFF;
        Z80Diff diff;
        diff.compare(Z80Snapshot::of(cpu), want, allow, start);
        diff.check("cycles", unsigned(cycles),
                   unsigned(test.value("cycles").toArray().size()) + (allow.eiRunsNext ? 4 : 0));
        for (const QJsonValue &cell : expectedState.value("ram").toArray()) {
            const int address = cell.toArray()[0].toInt();
            diff.check("mem" + std::to_string(address), bus.memory[address],
                       unsigned(cell.toArray()[1].toInt()));
        }
        if (bus.portWrites != expectedWrites) diff.text += " port writes differ";
        if (!diff.text.empty() && ++failed <= 3)
            failures += "  " + test.value("name").toString().toStdString() + ":" + diff.text + "\n";
    }
    if (failed > 3)
        failures +=
            "  ... " + std::to_string(failed) + " of " + std::to_string(tests.size()) + " vectors fail\n";
    return failures;
}

TEST(Z80SingleStep, EveryOpcodeFormMatchesItsVectors)
{
    Z80_REQUIRE_REFERENCE_DATA(kVectorDir.toStdString());
    const QStringList files = QDir(kVectorDir).entryList({"*.json"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1604) << "vector set not found in " << kVectorDir.toStdString();
    int vectors = 0;
    for (const QString &name : files) {
        const std::string failures = runFile(kVectorDir + "/" + name, vectors);
        EXPECT_TRUE(failures.empty()) << name.toStdString() << "\n" << failures;
    }
    EXPECT_EQ(vectors, 1604 * 25);
}

} // namespace
