// Texture-scaling scripts: an edge-directed 2x script (each block texel takes a neighbour
// where two neighbours agree) and its 3x form, over 64 x 64 and 256 x 256 textures. The
// figure is destination texels per second, the prefill included.
// Then the bounds: the compile time of the slowest scripts found within the bounds of the scan
// (also as a ratio to the largest ordinary filter), the start's set-up of a folder with scripts
// that take the compiler half a minute (as a ratio to its budget), the set-up of small filters
// against compiling them directly (a ratio measured in the same run), the worst small scripts,
// and how long the longest sort with a comparison function takes when its budget stops it, as a
// ratio to that budget.
#include "frontend/qfscaler.h"
#include "frontend/qfscaler_setup.h"
#include "frontend/qfscaler_trial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char *const scale2x = R"(
void filter(int scale, uint w, uint h) {
    for (uint y = 0; y < h; y++) {
        for (uint x = 0; x < w; x++) {
            uint b = src(x, y - 1), d = src(x - 1, y), f = src(x + 1, y), hh = src(x, y + 1);
            if (b != hh && d != f) {
                uint e = src(x, y);
                int dx = x * 2, dy = y * 2;
                set(dx,     dy,     d == b  ? d : e);
                set(dx + 1, dy,     b == f  ? f : e);
                set(dx,     dy + 1, d == hh ? d : e);
                set(dx + 1, dy + 1, hh == f ? f : e);
            }
        }
    }
})";

const char *const scale3x = R"(
void filter(int scale, uint w, uint h) {
    for (uint y = 0; y < h; y++) {
        for (uint x = 0; x < w; x++) {
            uint a = src(x - 1, y - 1), b = src(x, y - 1), c = src(x + 1, y - 1);
            uint d = src(x - 1, y), e = src(x, y), f = src(x + 1, y);
            uint g = src(x - 1, y + 1), hh = src(x, y + 1), i = src(x + 1, y + 1);
            if (b != hh && d != f) {
                int dx = x * 3, dy = y * 3;
                set(dx,     dy,     d == b ? d : e);
                set(dx + 1, dy,     (d == b && e != c) || (b == f && e != a) ? b : e);
                set(dx + 2, dy,     b == f ? f : e);
                set(dx,     dy + 1, (d == b && e != g) || (d == hh && e != a) ? d : e);
                set(dx + 2, dy + 1, (b == f && e != i) || (hh == f && e != c) ? f : e);
                set(dx,     dy + 2, d == hh ? d : e);
                set(dx + 1, dy + 2, (d == hh && e != i) || (hh == f && e != g) ? hh : e);
                set(dx + 2, dy + 2, hh == f ? f : e);
            }
        }
    }
})";

// A texture with flat areas and edges, like a sprite: blocks of 4 texels in 8 colours.
std::vector<uint32_t> texture(int size)
{
    std::vector<uint32_t> texels(size_t(size) * size);
    uint32_t seed = 12345;
    std::vector<uint32_t> blocks(size_t(size / 4 + 1) * (size / 4 + 1));
    for (uint32_t &b : blocks) {
        seed = seed * 1103515245u + 12345u;
        b = (seed >> 16) & 7;
    }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            texels[size_t(y) * size + x] = blocks[size_t(y / 4) * (size / 4 + 1) + x / 4] * 0x0421;
    return texels;
}

void run(benchmark::State &state, const char *code, int scale)
{
    const int size = int(state.range(0));
    ScalerHost host;
    if (host.compile("bench", code) != 0 || host.select("bench") != 0) {
        state.SkipWithError(host.messages().constData());
        return;
    }
    const std::vector<uint32_t> source = texture(size);
    std::vector<uint32_t> destination(source.size() * size_t(scale) * size_t(scale));
    for (auto _ : state) {
        if (host.run(destination.data(), source.data(), size, size, scale) != 0) {
            state.SkipWithError(host.messages().constData());
            return;
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.counters["dst_texels/s"] = benchmark::Counter(
        double(destination.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Scale2x(benchmark::State &state)
{
    run(state, scale2x, 2);
}

void BM_Scale3x(benchmark::State &state)
{
    run(state, scale3x, 3);
}

// The script-free part of a run: the prefill alone (a filter that returns at once).
void BM_PrefillOnly2x(benchmark::State &state)
{
    run(state, "void filter(int scale, uint w, uint h) {}", 2);
}

// One native read and one native write per destination texel, nothing else: the cost of
// crossing between the script and the host.
void BM_CopyThroughNatives2x(benchmark::State &state)
{
    run(state,
        "void filter(int scale, uint w, uint h) { for (uint y = 0; y < h * 2; y++) for (uint x = 0; x < w * "
        "2; x++) "
        "set(x, y, src(x / 2, y / 2)); }",
        2);
}

BENCHMARK(BM_Scale2x)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scale3x)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyThroughNatives2x)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefillOnly2x)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string numbered(const char *pattern, int count)
{
    std::string out;
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, pattern, i, i);
        out += line;
    }
    return out;
}

// The bytes of text that count as code: all but the blanks (the shapes hold no comments).
size_t codeBytes(const std::string &text)
{
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return !std::isspace(uint8_t(c)); }));
}

// Repeats unit after head as often as the script's code stays within maxScriptBytes.
std::string filled(const std::string &head, const std::string &unit, const std::string &tail)
{
    const size_t room = ScalerHost::maxScriptBytes - codeBytes(head) - codeBytes(tail);
    return head + repeat(unit, int(room / codeBytes(unit))) + tail;
}

// A 4x filter of the pattern family, 256 cases of 32 set calls with mixes (about 280 KB): the
// largest ordinary script, against which the others are measured.
std::string fourTimesFilter()
{
    const char *const n[8] = {"a", "b", "c", "d", "f", "g", "hh", "i"};
    const char *const t[4] = {"0.25", "0.5", "0.75", "0.875"};
    std::string out = "void filter(int scale, uint w, uint h) {\n for (uint y = 0; y < h; y++)\n"
                      " for (uint x = 0; x < w; x++) {\n"
                      "  uint a = src(x - 1, y - 1), b = src(x, y - 1), c = src(x + 1, y - 1);\n"
                      "  uint d = src(x - 1, y), e = src(x, y), f = src(x + 1, y);\n"
                      "  uint g = src(x - 1, y + 1), hh = src(x, y + 1), i = src(x + 1, y + 1);\n"
                      "  uint p = 0;\n";
    for (int k = 0; k < 8; ++k)
        out += std::string("  if (dist(e, ") + n[k] + ") > 48) p |= " + std::to_string(1 << k) + ";\n";
    out += "  int x4 = x * 4, y4 = y * 4;\n  switch (p) {\n";
    for (int p = 0; p < 256; ++p) {
        out += "case " + std::to_string(p) + ": {\n";
        for (int k = 0; k < 32; ++k) {
            const std::string x = k % 4 ? "x4+" + std::to_string(k % 4) : "x4";
            const std::string y = k / 4 % 4 ? "y4+" + std::to_string(k / 4 % 4) : "y4";
            const std::string w = t[(p * 3 + k) % 4], n1 = n[(p + k) % 8], n2 = n[(p / 8 + 3 * k) % 8];
            out += "  set(" + x + "," + y + ",mix(" + w + "," +
                   (k % 4 == 3 ? w + ",e," + n1 + "," + n2 + "," + n1 : "e," + n1) + "));\n";
        }
        out += "  break;\n}\n";
    }
    return out + "  }\n }\n}\n";
}

// The slowest scripts found within the bounds: each fills maxScriptBytes of code with the statement
// that costs the compiler most per byte, in a function that keeps within the other bounds.
std::string boundedScript(int shape)
{
    const std::string F = "void filter(int s, uint w, uint h) {\n";
    const int P = ScalerHost::maxParameters;
    const std::string widest =
        "int f(" + numbered("int a%d, ", P - 1) + "int a" + std::to_string(P - 1) + ") { return 1; }\n";
    switch (shape) {
    case 0: return fourTimesFilter();
    // Sums of objects whose operator makes a new object: 16 operands a statement.
    case 1:
        return filled("class V { V@ opAdd(const V &in o) const { return V(); } }\n" + F + "V v; V@ r;\n",
                      "@r=v+v+v+v+v+v+v+v+v+v+v+v+v+v+v+v;\n", "}");
    // Calls with the most arguments, each a product converted to the parameter's type.
    case 2:
        return filled(widest + F + "int8 q = 1; int y = 0;\n", "y += f(" + repeat("q*q,", P - 1) + "q*q);\n",
                      "}");
    // Sums of values of a class: every operand and result is an object on the stack.
    case 3:
        return filled("class V { int x; V opAdd(const V &in o) const { V r; return r; } }\n" + F +
                          "V v; V r;\n",
                      "r=v+v+v+v+v+v+v+v+v+v+v+v+v+v+v+v;\n", "}");
    // Nested indexes into an array.
    case 4:
        return filled(F + "array<uint> a(10); uint r = 0;\n",
                      "r = " + repeat("a[a[a[0]]] + a[1] + ", 7) + "a[a[a[0]]] + a[1];\n", "}");
    // Calls with the most arguments to the most functions of one name, each taking every
    // argument with a conversion but the first, which takes them as they are: the compiler weighs
    // each call against each function, argument by argument. The others differ in the types of
    // their first two parameters.
    case 5: {
        const char *const types[] = {"int", "uint", "float", "double", "int16", "int64", "uint16", "uint64"};
        std::string functions =
            "int f(" + numbered("int8 a%d, ", P - 1) + "int8 a" + std::to_string(P - 1) + ") { return 1; }\n";
        for (int k = 1; k < ScalerHost::maxOverloads; ++k) {
            functions += "int f(";
            for (int j = 0; j < P; ++j) {
                const int type = j == 0 ? k % 8 : j == 1 ? k / 8 % 8 : (k + j) % 8;
                functions += std::string(j ? ", " : "") + types[type] + " a" + std::to_string(j);
            }
            functions += ") { return 1; }\n";
        }
        return filled(functions + F + "int8 q = 1; int y = 0;\n", "y += f(" + repeat("q,", P - 1) + "q);\n",
                      "}");
    }
    // The most elements an initializer list takes, each a number with its sign.
    default: {
        std::string table = "array<int> t = {";
        for (int i = 0; i + 2 < ScalerHost::maxInitElements; ++i) table += "-" + std::to_string(i % 10) + ",";
        return table + "0};\n" + F + "}";
    }
    }
}

// Compiles code in a host of its own, as the program compiles the scripts at start: the time in
// milliseconds, or -1 with the host's messages in why.
double compileMs(const std::string &code, std::string &why)
{
    ScalerHost host;
    const auto start = std::chrono::steady_clock::now();
    const int result = host.compile("bounded", AString(code.c_str()));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result == 0) return ms;
    why = host.messages().constData();
    return -1;
}

// The compile time of each shape (the compiler runs on a thread of its own, so the figure is
// real time), and as a ratio to the 4x filter compiled in the same run.
void BM_CompileAtTheBounds(benchmark::State &state)
{
    const std::string code = boundedScript(int(state.range(0)));
    const std::string anchor = fourTimesFilter();
    double anchorMs = 1e300, shapeMs = 1e300;
    std::string why;
    for (auto _ : state) {
        const double ms = compileMs(code, why);
        const double reference = compileMs(anchor, why);
        if (ms < 0 || reference < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000);
        shapeMs = std::min(shapeMs, ms);
        anchorMs = std::min(anchorMs, reference);
    }
    state.counters["bytes"] = double(code.size());
    state.counters["per_4x_filter"] = shapeMs / anchorMs;
}

// The longest sort with a comparison function the budget of range(0) ms allows, over elements
// in reverse order (range(1): uint or bool elements), stopped by that budget: the figure is the run's time over the budget.
void BM_ComparedSortPastItsBudget(benchmark::State &state)
{
    const int budget = int(state.range(0));
    ScalerHost host;
    host.setTimeBudget(budget);
    // Either way each element has to pass all those before it.
    const std::string code =
        std::string("void filter(int s, uint w, uint h) { ") +
        (state.range(1) ? "array<bool> a(" : "array<uint> a(") + std::to_string(host.comparedSortElements()) +
        "); for (uint i = 0; i < a.length(); i++) " +
        (state.range(1) ? "a[i] = i < a.length() / 2; a.sort(function(a, b) { return !a && b; }); }"
                        : "a[i] = a.length() - i; a.sort(function(a, b) { return a < b; }); }");
    if (host.compile("sorting", AString(code.c_str())) != 0 || host.select("sorting") != 0) {
        state.SkipWithError(host.messages().constData());
        return;
    }
    const uint32_t source[1] = {0};
    uint32_t destination[4];
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        host.run(destination, source, 1, 1, 2);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms / budget);
    }
    state.counters["worst_run/budget"] = worst;
}

// sortAsc over the most elements it takes, in reverse order: the longest it runs without
// coming back to the engine (range(0): uint or double elements).
void BM_PlainSortAtItsBound(benchmark::State &state)
{
    ScalerHost host;
    const std::string code = std::string("void filter(int s, uint w, uint h) { array<") +
                             (state.range(0) ? "double" : "uint") + "> a(" +
                             std::to_string(ScalerHost::maxPlainSortElements) +
                             "); for (uint i = 0; i < a.length(); i++) a[i] = a.length() - i; a.sortAsc(); }";
    if (host.compile("sorting", AString(code.c_str())) != 0 || host.select("sorting") != 0) {
        state.SkipWithError(host.messages().constData());
        return;
    }
    const uint32_t source[1] = {0};
    uint32_t destination[4];
    for (auto _ : state)
        if (host.run(destination, source, 1, 1, 2) != 0) {
            state.SkipWithError(host.messages().constData());
            return;
        }
}

// A folder of scripts in a temporary directory, removed with it.
struct ScriptFolder {
    std::string dir;
    std::vector<std::string> files;

    explicit ScriptFolder(const std::vector<std::pair<std::string, std::string>> &scripts)
    {
        char pattern[] = "/tmp/qfscaler_bench_XXXXXX";
        if (const char *made = mkdtemp(pattern)) dir = made;
        for (const auto &[name, code] : scripts) {
            std::ofstream(dir + "/" + name) << code;
            files.push_back(name);
        }
    }
    ~ScriptFolder()
    {
        for (const std::string &name : files) {
            std::remove((dir + "/" + name).c_str());
            std::remove((dir + "/" + name + ".log").c_str());
        }
        std::remove(dir.c_str());
    }
    std::vector<ScalerSetUp::Script> scripts() const
    {
        std::vector<ScalerSetUp::Script> out;
        for (const std::string &name : files)
            out.push_back({AString(name.c_str()), AString(name.substr(0, name.find('.')).c_str())});
        return out;
    }
    void writeLog(const AString &file, const AString &text) const
    {
        std::ofstream(dir + "/" + file.constData() + ".log") << text.constData();
    }
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The start's set-up of a folder with the 4x filter (the configured script) and two scripts
// that take the compiler half a minute each (24,000 calls in an initializer list, 24,000
// erroneous statements): the 4x filter is in when the start's wait ends, the slow ones go on
// after it (they are stopped here with the set-up). The figures are the start's time over its
// budget and how many starts had the 4x filter in.
void BM_SetUpWithSlowScripts(benchmark::State &state)
{
    std::string table = "const array<uint> t = {mix(0.5,0,0)";
    for (int i = 1; i < 24000; ++i)
        table += ",mix(0.5," + std::to_string(i % 9) + "," + std::to_string(i / 9 % 9) + ")";
    const ScriptFolder folder({
        {"table.as", table + "};\nvoid filter(int s, uint w, uint h) { set(0, 0, t[0]); }\n"},
        {"errors.as",
         "void filter(int s, uint w, uint h) {\nint x = 0;\n" + numbered("x+1=%d;\n", 24000) + "}\n"},
        {"x4.as", fourTimesFilter()},
    });
    const int budgetMs = 2000;
    double worst = 0;
    int chosenIn = 0, starts = 0;
    for (auto _ : state) {
        ScalerHost host;
        host.setScriptDirectory(AString(folder.dir.c_str()));
        ScalerSetUp setUp(host, AString(folder.dir.c_str()), folder.scripts());
        setUp.configured = "x4";
        const auto start = std::chrono::steady_clock::now();
        setUp.runUntil(ScalerTrial::monotonicNs() + int64_t(budgetMs) * 1000000);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms / budgetMs);
        ++starts;
        chosenIn += setUp.scripts()[2].listed();
    }
    state.counters["worst_start/budget"] = worst;
    state.counters["starts_with_x4_in/starts"] = double(chosenIn) / std::max(starts, 1);
}

// Small hand-written filters of 1 to 6 KB: a switch over the patterns of the four neighbours,
// each case setting the block's texels.
std::string smallFilter(int cases)
{
    std::string out =
        "void filter(int scale, uint w, uint h) {\n for (uint y = 0; y < h; y++)\n"
        "  for (uint x = 0; x < w; x++) {\n"
        "   uint b = src(x, y - 1), d = src(x - 1, y), e = src(x, y), f = src(x + 1, y), hh = "
        "src(x, y + 1);\n"
        "   uint p = (dist(e, b) > 48 ? 1 : 0) | (dist(e, d) > 48 ? 2 : 0) | (dist(e, f) > 48 ? 4 : "
        "0) | (dist(e, hh) > 48 ? 8 : 0);\n"
        "   int dx = x * scale, dy = y * scale;\n   switch (p) {\n";
    const char *const n[4] = {"b", "d", "f", "hh"};
    for (int c = 0; c < cases; ++c) {
        out += "   case " + std::to_string(c) + ":\n";
        for (int k = 0; k < 6; ++k)
            out += "    set(dx + " + std::to_string(k % 2) + ", dy + " + std::to_string(k / 2 % 2) +
                   ", mix(0." + std::to_string(k + 2) + ", e, " + n[(c + k) % 4] + "));\n";
        out += "    break;\n";
    }
    return out + "   }\n  }\n}\n";
}

// The set-up of a folder of 11 small filters against compiling the same files directly in the
// program (read, compile, log), measured alternately in the same run: the set-up compiles such
// scripts in the program, so it costs what the compiles cost.
void BM_SetUpOfSmallFilters(benchmark::State &state)
{
    std::vector<std::pair<std::string, std::string>> scripts;
    for (int k = 0; k < 11; ++k)
        scripts.push_back({"small" + std::to_string(k) + ".as", smallFilter(3 + 2 * k)});
    const ScriptFolder folder(scripts);
    double setUpMs = 1e300, directMs = 1e300;
    for (auto _ : state) {
        {
            ScalerHost host;
            const auto start = std::chrono::steady_clock::now();
            for (const ScalerSetUp::Script &script : folder.scripts()) {
                AString code, why;
                if (!ScalerHost::readScript(AString(folder.dir.c_str()) + "/" + script.file, code, why) ||
                    host.compile(script.name, code) != 0) {
                    state.SkipWithError(host.messages().constData());
                    return;
                }
                folder.writeLog(script.file, host.messages());
            }
            directMs = std::min(directMs, msSince(start));
        }
        ScalerHost host;
        const auto start = std::chrono::steady_clock::now();
        ScalerSetUp setUp(host, AString(folder.dir.c_str()), folder.scripts());
        setUp.writeLog = [&](const AString &file, const AString &text) { folder.writeLog(file, text); };
        setUp.runToEnd();
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        setUpMs = std::min(setUpMs, ms);
        if (std::count_if(setUp.scripts().begin(), setUp.scripts().end(),
                          [](const auto &s) { return s.listed(); }) != 11) {
            state.SkipWithError("a small filter was not listed");
            return;
        }
    }
    size_t largest = 0;
    for (const auto &[name, code] : scripts) largest = std::max(largest, code.size());
    state.counters["largest_bytes"] = double(largest);
    state.counters["set_up/direct"] = setUpMs / directMs;
}

// The worst shapes of a small script (at most ScalerSetUp::defaultSmallScriptBytes, no
// includes), which the set-up compiles in the program: the compile time in milliseconds
// (range(0): erroneous statements, whose cost grows with the square of their number; an
// initializer list of calls; sums of objects).
void BM_CompileSmallWorstShapes(benchmark::State &state)
{
    const size_t room = ScalerSetUp::defaultSmallScriptBytes - 200;
    const std::string F = "void filter(int s, uint w, uint h) {\n";
    std::string code;
    switch (state.range(0)) {
    case 0: {
        code = F + "int x = 0;\n";
        for (int i = 0; code.size() + 10 < room; ++i) code += "x+1=" + std::to_string(i % 10) + ";\n";
        code += "}\n";
        break;
    }
    case 1: {
        code = "const array<uint> t = {mix(0.5,0,0)";
        for (int i = 1; code.size() + 12 < room; ++i)
            code += ",mix(0.5," + std::to_string(i % 9) + "," + std::to_string(i / 9 % 9) + ")";
        code += "};\n" + F + "set(0, 0, t[0]); }\n";
        break;
    }
    default: {
        code = "class V { V@ opAdd(const V &in o) const { return V(); } }\n" + F + "V v; V@ r;\n";
        while (code.size() + 40 < room) code += "@r=v+v+v+v+v+v+v+v+v+v+v+v+v+v+v+v;\n";
        code += "}\n";
    }
    }
    double worst = 0;
    for (auto _ : state) {
        ScalerHost host;
        const auto start = std::chrono::steady_clock::now();
        host.compile("small", AString(code.c_str()));
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms);
    }
    state.counters["bytes"] = double(code.size());
    state.counters["worst_ms"] = worst;
}

BENCHMARK(BM_SetUpWithSlowScripts)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetUpOfSmallFilters)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSmallWorstShapes)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortAtItsBound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileAtTheBounds)
    ->DenseRange(0, 6)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComparedSortPastItsBudget)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
