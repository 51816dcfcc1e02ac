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
// Nothing here waits on a special file: it is refused before it is opened.
#pragma once

#include <QString>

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

    // Loads the file into tree, which is left empty when the file does not load. Removes
    // first what a save killed before it finished left beside the file. Sets warning for every
    // outcome but Absent and Loaded.
    Outcome load(AXObject *tree);
    // Writes tree over the file atomically; false when it was not written: after a Kept load
    // (then nothing is tried) or when the writer failed.
    bool save(const AXObject &tree) const;
    // Whether save may replace the file.
    bool writable() const { return outcome != Kept; }

    QString path;
    Outcome outcome = Absent;
    // Where the copy of a file that did not load went (BackedUp only).
    QString backupPath;
    // The text for the user after a load that did not read the file.
    QString warning;

private:
    // Copies the file at path to a new file at backupPath; false (and no copy) when the
    // source is not a regular file or cannot be read, or the copy cannot be written.
    bool copyAside() const;
};
