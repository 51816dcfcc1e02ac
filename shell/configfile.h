// ConfigFile: the configuration file of the main window, "stelvar.config.xml" in the
// application folder, as a file on disk: loading it, keeping a copy of one that does not load,
// and saving it so that the user's settings are never lost.
//
// A file that exists but does not load is one of two kinds. When the program can copy it aside
// (a damaged or foreign document), the copy keeps it and the next save replaces it with a whole
// document again. When it cannot be copied (not readable by this user, a FIFO, a device, a
// socket or a folder in its place), nothing could bring it back: the program runs with the
// defaults and never writes over it, and the warning says so.
//
// Two copies of the program may run in one folder and write the one file. A save holds an
// exclusive lock on the folder from its read of the file to its rename, and reads the file
// again: when another copy has written it since this one last read or wrote it, this copy's
// changes are applied onto what the file holds (ConfigMerge) and the result is written;
// otherwise the tree is written as it stands. The live tree is never replaced: what the other
// copy added shows in this one at its next start.
//
// Nothing here waits on a special file: it is refused before it is opened.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "shell/configmerge.h"

class AXObject;

class ConfigFile {
public:
    enum Outcome {
        Absent,   // no file yet: the document starts empty and the first save creates it
        Loaded,   // read into the document
        BackedUp, // did not load; copied to backupPath, and the saves replace it
        Kept,     // did not load and could not be copied: never replaced while this runs
    };

    ConfigFile() = default;
    explicit ConfigFile(const QString &path) : path(path) {}

    // How long a save waits for another copy's save of the same file; a holder that keeps the
    // lock longer has hung, and the save goes on without it rather than lose this copy's
    // settings.
    static int lockWaitMs;

    // Loads the file into tree, which is left empty when the file does not load. Removes
    // first what a save killed before it finished left beside the file. Sets warning for every
    // outcome but Absent and Loaded.
    Outcome load(AXObject *tree);
    // Writes tree, or this copy's changes applied onto the file another copy wrote since,
    // over the file atomically. false when nothing was written: after a Kept load (then
    // nothing is tried), when the file can no longer be read (another copy's settings would
    // be lost), when the writer failed. A file that no longer loads is copied aside first, as
    // at load (notice and backupPath tell), and replaced by tree; one that cannot be copied
    // is never written over.
    bool save(const AXObject &tree);
    // Defaults the program created in tree on reading settings the file did not hold: they
    // fill what another copy's file lacks and never undo its choices (ConfigMerge).
    void adoptDefaults(const AXObject &tree) { changes.adoptDefaults(tree); }
    // Whether save may replace the file.
    bool writable() const { return outcome != Kept; }

    QString path;
    Outcome outcome = Absent;
    // Where the copy of a file that did not load went (BackedUp, or a save that set notice).
    QString backupPath;
    // The text for the user after a load that did not read the file.
    QString warning;
    // The text for the user after a save that found a file another copy left that does not
    // load, and copied it aside (to backupPath) before replacing it; empty after other saves.
    QString notice;

private:
    enum Reading { Missing, Read, TooLarge, Unreadable };
    // Which file a name stood for, and as what.
    struct fileStamp {
        int64_t device = -1, inode = -1, size = -1, seconds = 0, nanoseconds = 0;
        bool operator==(const fileStamp &) const = default;
    };
    // The file's bytes and stamp; TooLarge for a file larger than any configuration (its bytes
    // are not read), Unreadable for one that is not regular or cannot be read.
    Reading readFile(QByteArray &bytes, fileStamp &stamp) const;
    // A file that did not load, kept beside it under a new name with the time; false when it
    // could not be copied.
    bool backUp();

    // This copy's changes since it last read or wrote the file.
    ConfigMerge changes;
    // The file's bytes as this copy last read or wrote them.
    QByteArray seen;
    // Whether seen is this copy's own tree as it stood then: an unchanged file is then
    // replaced by the tree, else (after a merge) the changes are applied onto it again.
    bool holdsTree = true;
    // The file a BackedUp load copied aside.
    fileStamp backedUpStamp;

    // Copies the file at path to a new file at backupPath; false (and no copy) when the
    // source is not a regular file or cannot be read, or the copy cannot be written.
    bool copyAside() const;
};
