// ConfigMerge: what one copy of the program changed in its configuration tree, applied onto
// the file another copy running in the same folder wrote in the meantime, so that neither
// copy's collection and settings changes are lost when both write the one file.
//
// The copy keeps a reference: its tree as it stood when it last read or wrote the file, plus
// the defaults it created since by reading settings the file did not hold (adoptDefaults).
// Its changes are what the live tree holds against that reference; applyTo writes them into
// the tree read from the file again:
//
//   - an attribute or element text changed against the reference is written, over what the
//     file holds (of two changes of one item the later written stands, and that is this one);
//   - an attribute or element this copy has created since, or an adopted default, is written
//     only where the file lacks it: a default never undoes another copy's choice;
//   - an element this copy removed goes from the file;
//   - an element the file no longer holds that the reference had read from it was removed by
//     the other copy and stays removed, unless this copy has changed it since (then it comes
//     back as this copy has it); adopted elements the file never held are added;
//   - what the file holds and this copy never knew (the other copy's additions) stays, and
//     this copy's additions go after the existing siblings.
//
// Elements are matched among their siblings by name and by the attribute that identifies them
// where one does (the table in the source file), otherwise by name and position among the
// siblings of that name. An input-device list is one ordered choice: it is kept or replaced
// whole.
#pragma once

#include <QByteArray>
#include <QSet>

#include "acore/axobject.h"

class ConfigMerge {
public:
    // Starts over from the tree as the file now holds it (after a read or a write).
    void reset(const AXObject &tree);
    // Takes into the reference, as they stand, the elements and attributes of tree that it
    // lacks: the defaults the program creates when it reads a setting the file did not hold.
    // Changed afterwards they count as changes; unchanged they fill only what a file lacks.
    void adoptDefaults(const AXObject &tree);
    // Applies the changes of mine since the reference onto file.
    void applyTo(const AXObject &mine, AXObject &file) const;

    // Whether element b still is what a was: name, attributes, text and children matched as
    // the merge matches them. An attribute of a that a reader created without a default (a
    // value of none) matches the false, 0 or empty text it is read as.
    static bool sameTree(const AXObject &a, const AXObject &b);

private:
    void adopt(AXObject &reference, const AXObject &tree, const QByteArray &path);
    // knownAdopted: reference (or an ancestor) came from adoptDefaults, not from the file.
    void merge(const AXObject *reference, const AXObject &mine, AXObject &file, const QByteArray &path,
               bool knownAdopted) const;
    // Whether mine holds a change against reference that must outweigh another copy's removal
    // of the element: an attribute or text changed or removed, an element added or removed.
    static bool changedSince(const AXObject &reference, const AXObject &mine);

    AXObject reference;
    // Identity paths of the reference's elements that came from adoptDefaults, not the file.
    QSet<QByteArray> adopted;
};
