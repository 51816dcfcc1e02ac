// A collection on an in-memory "Library" element, working in a temporary folder that is the
// current directory while a test runs (the collection's folders live under it).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/lookset.h"
#include "savestate/savestation.h"
#include "testsupport/qt_test_app.h"

using Bytes = std::vector<uint8_t>;

inline bool sameIcon(const QIcon &a, const QIcon &b)
{
    // Compares identity, not pixels: copies of one QIcon share a cache key, while two icons built
    // separately from the same image differ.
    return a.cacheKey() == b.cacheKey();
}

// Builds one serialised chunk in the order head, header text, payload. The tag parameter takes a
// four-character literal plus its terminator, so a literal of another length does not compile.
inline Bytes chunkBytes(const char (&tag)[5], uint32_t value, const std::string &header, const Bytes &payload,
                        int64_t totalOverride = -1)
{
    saveStateChunk head;
    head.tag = chunkTag(tag);
    head.value = value;
    head.headerLength = uint32_t(header.size());
    // Any override from 0 up replaces the computed length, so a test can write a length that
    // disagrees with the bytes that follow. By default a 3-byte header and 5-byte payload give
    // Size + 8.
    head.totalLength = totalOverride >= 0 ? uint32_t(totalOverride)
                                          : uint32_t(saveStateChunk::Size + header.size() + payload.size());
    Bytes out(saveStateChunk::Size);
    head.toBytes(out.data());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Takes the left side by value, so chunks can be chained into one file image without changing the
// originals.
inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LibraryFixture : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString previousDir;
    AXObject root;
    AXObject *library = nullptr;
    std::unique_ptr<dumpLibrary> tree;

    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(folder.isValid());
        previousDir = QDir::currentPath();
        // Must come before the tree is built, so that relative paths already resolve inside the
        // temporary folder.
        QDir::setCurrent(folder.path());
        library = root.node("Library");
        tree = std::make_unique<dumpLibrary>(library);
    }

    void TearDown() override
    {
        tree.reset();
        // Leaves the folder before its QTemporaryDir member is destroyed, since some platforms
        // refuse to delete a current directory.
        QDir::setCurrent(previousDir);
    }

    QString dir() const { return folder.path(); }

    QString writeFile(const QString &name, const Bytes &bytes)
    {
        const QString path = dir() + '/' + name;
        // The name may contain subfolders, which are created here because opening a QFile does not
        // create them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    // A Dump element with the identity texts given (empty ones are left out).
    AXObject *addDump(const QString &platform, const QString &slot, const QString &path,
                      const QString &size = {}, const QString &md5 = {}, const QString &sh1 = {})
    {
        AXObject *dump = library->addChild("Dump", fromQString("Platform-" + platform + "/" + slot));
        dump->setAttribute("path", fromQString(path));
        // An empty text leaves the attribute absent instead of storing an empty value.
        if (!size.isEmpty()) dump->setAttribute("size", fromQString(size));
        if (!md5.isEmpty()) dump->setAttribute("md5", fromQString(md5));
        if (!sh1.isEmpty()) dump->setAttribute("sh1", fromQString(sh1));
        return dump;
    }

    QTreeWidgetItem *group(int slot) { return tree->topLevelItem(slot); }

    // Looks at direct children only and returns the first match, or nullptr when no key fits.
    QTreeWidgetItem *childByKey(QTreeWidgetItem *parent, const QString &key)
    {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->data(0, dumpLibrary::roleKey).toString() == key) return parent->child(i);
        return nullptr;
    }
};

// A well-formed identity whose digests are made from one seed.
struct fakeIdentity {
    QString size, md5, sh1;
    // The digests are the seed in hex, zero-padded to 32 and 40 digits: seed 10 gives 31 zeros and
    // "a" for md5. The size ignores the seed, so identities with different seeds still share a
    // size by default.
    explicit fakeIdentity(int seed, qint64 bytes = 1000)
        : size(QString::number(bytes)), md5(QString("%1").arg(seed, 32, 16, QChar('0'))),
          sh1(QString("%1").arg(seed, 40, 16, QChar('0')))
    {}
};
