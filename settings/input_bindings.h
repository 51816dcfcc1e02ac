// Binding scripts: the text that names, for every control of one emulated controller, the
// host inputs that drive it, and their compilation into the frontend's binding table and
// input list.
//
// A script is a list of elements separated by ",", element i for control i of the
// controller. A question element (a yes/no setting such as the light gun's crosshair) is
// "1" for yes and anything else for no. Every other element is a list of alternatives
// separated by "|"; an alternative is a source id ("vk65", "j0a1", "m0b2", ...) optionally
// followed by a suffix that starts at its first "@" ("@+", "@-", "@0@1", ...). Nothing is
// trimmed: a blank is part of an id.
//
// The binding table maps a source id to values "row@element@kind" followed by the suffix;
// several values may stand under one id (the newest first). The input list holds one
// feInputData per compiled row; its kind is the position of the controller in the
// platform's controller list.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "acore/atarray.h"
#include "machine/frontend.h"
#include "machine/platform_desc.h"

// One row of the input page: the controller id and its script.
struct inputRow {
    QString id;
    QString script;
};

// Element kinds of platformInputControl.
enum inputElementKind {
    elementButton = 0,
    elementAxis = 1,
    elementCoordinate = 2,
    elementDeflection = 3,
    elementQuestion = 4
};

// Position of the controller with that id (exact comparison), -1 when the platform has none.
int indexOfController(const ATArray<platformInputDevice> &controllers, const QString &id);

// Splits at sep keeping empty parts.
QStringList splitKeepingEmpty(const QString &text, QChar sep);

// Compiles the rows from the top while the summed cost of the rows compiled so far does not
// exceed capacity (the row that first passes it is still compiled). Rows whose controller
// the platform does not offer compile to nothing and cost nothing.
void compileBindings(const QList<inputRow> &rows, const ATArray<platformInputDevice> &controllers,
                     int capacity, QHash<QString, QString> &table, ATArray<feInputData> &inputs);

// For each row whether it is left out by the capacity rule; rows of unknown controllers are
// never marked.
QList<bool> rowsOverCapacity(const QList<inputRow> &rows, const ATArray<platformInputDevice> &controllers,
                             int capacity);

// Merges a new capture into an existing script element by element: a new element that is
// not empty and is not already one of the element's alternatives is appended after "|".
// False, with merged untouched, when the two scripts differ in their number of elements.
bool extendScript(const QString &script, const QString &captured, QString &merged);
