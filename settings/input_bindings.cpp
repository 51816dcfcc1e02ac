/*
 * Turns the rows of the input page into the frontend's binding table and input list, finds the
 * rows that the capacity leaves out, and merges captured scripts. A row is matched to a controller
 * by its id, and its script is then split into elements that pair up with the controls by
 * position. compileBindings and rowsOverCapacity each add up the costs themselves, so a change to
 * the rule in one must be made in the other.
 */
#include "settings/input_bindings.h"

#include <algorithm>

#include "acore/aqt.h"

int indexOfController(const ATArray<platformInputDevice> &controllers, const QString &id)
{
    const AString key = fromQString(id);
    for (int i = 0; i < controllers.count(); ++i)
        if (controllers[i].id == key) return i;
    return -1;
}

QStringList splitKeepingEmpty(const QString &text, QChar sep)
{
    return text.split(sep, Qt::KeepEmptyParts);
}

void compileBindings(const QList<inputRow> &rows, const ATArray<platformInputDevice> &controllers,
                     int capacity, QHash<QString, QString> &table, ATArray<feInputData> &inputs)
{
    table.clear();
    inputs = ATArray<feInputData>();
    // QHash as the frontend's multi-map: a further value for a key stands ahead of the older.
    QMultiHash<QString, QString> multi;
    int cost = 0;
    int rowNumber = 0;
    for (const inputRow &row : rows) {
        // The test is strict and comes before the row's own cost is added. With capacity 2 and
        // rows of cost 1, the sums 0, 1 and 2 pass and three rows are compiled.
        if (cost > capacity) break;
        const int controller = indexOfController(controllers, row.id);
        // Skipped before rowNumber advances, so the row numbers in the table stay equal to
        // positions in inputs.
        if (controller < 0) continue;
        const platformInputDevice &device = controllers[controller];
        feInputData input;
        input.kind = controller;
        const QStringList elements = splitKeepingEmpty(row.script, ',');
        // Surplus elements are ignored, and controls without an element stay unbound.
        const int used = std::min<int>(elements.count(), device.controls.count());
        for (int e = 0; e < used; ++e) {
            const int kind = device.controls[e].kind;
            if (kind == elementQuestion) {
                feControlValue fixed;
                fixed.value = elements[e] == QLatin1String("1") ? 1 : 0;
                input.controls.insert(uint32_t(e), fixed);
                continue;
            }
            QStringList alternatives = splitKeepingEmpty(elements[e], '|');
            // A repeated alternative would otherwise enter the same value twice under one source.
            alternatives.removeDuplicates();
            for (const QString &alternative : alternatives) {
                const int at = alternative.indexOf('@');
                const QString source = at < 0 ? alternative : alternative.left(at);
                const QString suffix = at < 0 ? QString() : alternative.mid(at);
                // In row 0, "j0a1@+" for control 2 of kind 1 is stored under "j0a1" as "0@2@1@+".
                // The suffix is added after the arg calls, so a "%1" in it is not replaced.
                multi.insert(source, QString("%1@%2@%3").arg(rowNumber).arg(e).arg(kind) + suffix);
            }
        }
        inputs.append(input);
        cost += device.cost;
        ++rowNumber;
    }
    table = multi;
}

QList<bool> rowsOverCapacity(const QList<inputRow> &rows, const ATArray<platformInputDevice> &controllers,
                             int capacity)
{
    QList<bool> marks;
    int cost = 0;
    for (const inputRow &row : rows) {
        const int controller = indexOfController(controllers, row.id);
        if (controller < 0) {
            marks.append(false);
            continue;
        }
        // Marked before the row's cost is added, as in compileBindings.
        marks.append(cost > capacity);
        cost += controllers[controller].cost;
    }
    return marks;
}

bool extendScript(const QString &script, const QString &captured, QString &merged)
{
    QStringList old = splitKeepingEmpty(script, ',');
    const QStringList added = splitKeepingEmpty(captured, ',');
    if (old.count() != added.count()) return false;
    for (int i = 0; i < old.count(); ++i) {
        if (added[i].isEmpty()) continue;
        if (splitKeepingEmpty(old[i], '|').contains(added[i])) continue;
        old[i] += '|' + added[i];
    }
    merged = old.join(',');
    return true;
}
