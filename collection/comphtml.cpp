// The compatibility list of a media-slot group: one HTML table, a row per game whose
// annotation loads, sorted by title, headed by the mean compatibility. Every text taken from
// an annotation is HTML-escaped, so a title or a problem report shows as written and never
// turns into markup or script in the page.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/annotation.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "frontend/prompt.h"

namespace {

QString html(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

const char *levelColour(int64_t level)
{
    if (level == 100) return "00ff00";
    if (level >= 95) return "bbff00";
    if (level >= 80) return "ffdd00";
    if (level >= 50) return "ff8c00";
    return "ff0000";
}

struct compatRow {
    QString key; // the title lower-cased, the sort key
    QString text;
    int64_t level = 0;
};

// The row of one annotation document; md5, sh1 and size are the texts of its file name.
compatRow makeRow(AXObject &document, const QString &md5, const QString &sh1, const QString &size)
{
    compatRow row;
    AXObject *legend = document.node("legend");
    const QString title = toQString(legend->attribute("name").toString().trimmed());
    row.level = legend->attribute("emulevel").toInt();
    row.key = title.toLower();

    QString &out = row.text;
    out += QLatin1String("<tr><td>") + html(title) + QLatin1String("</td><td style=\"background:#") +
           QLatin1String(levelColour(row.level)) + QLatin1String(";\">") + QString::number(row.level) + '%';
    if (document.attributes.indexOf("ver") >= 0)
        out += QLatin1String(" (") + html(attributeText(&document, "ver")) + ')';
    out += QLatin1String("</td><td>");
    if (AXObject *report = document.find("bugreport")) {
        const ATArray<AXObject *> entries = report->childList("entry");
        for (int i = 0; i < entries.count(); ++i) {
            AXObject *entry = entries[i];
            if (entry->attributes.indexOf("type") < 0 || entry->attributes.indexOf("info") < 0) continue;
            if (i > 0) out += QLatin1String("<br />");
            out +=
                html(attributeText(entry, "type")) + QLatin1String(": ") + html(attributeText(entry, "info"));
        }
        out += QLatin1String("<br /><br />");
    }
    out += QStringLiteral("<span style=\"font-style: italic; color:#808080\">Размер: ") + html(size) +
           QLatin1String(", MD5: ") + html(md5) + QLatin1String(",<br /> SH1: ") + html(sh1) +
           QLatin1String("</span></td></tr>\n");
    return row;
}

} // namespace

void dumpLibrary::makeHtml(QTreeWidgetItem *group)
{
    const int slot = groupSlot(group);
    if (slot < 0 || mediaSlots[slot].id.isEmpty()) return;

    // Only dumps with a known identity have an annotation file of their own.
    struct annotated {
        QString file;
        dumpIdentityText identity;
    };
    std::vector<annotated> files;
    for (int i = 0; i < group->childCount(); ++i) {
        AXObject *dump = findDumpElement(group->child(i));
        if (!dump) continue;
        const QString file = annotationFile(slot, dump);
        if (!file.isEmpty()) files.push_back({file, readDumpIdentity(dump)});
    }
    aLogf("Compatibility list: %zu annotation files", files.size());
    if (files.empty()) return;

    // Each annotation is read and turned into its row on its own, so several threads share
    // the files; the rows keep the group's order for the stable sort.
    std::vector<compatRow> loaded(files.size());
    std::vector<char> ok(files.size(), 0);
    auto work = [&](size_t i) {
        AXObject document;
        if (!document.load(fromQString(files[i].file))) return;
        loaded[i] = makeRow(document, files[i].identity.md5, files[i].identity.sh1, files[i].identity.size);
        ok[i] = 1;
    };
    const int threads = std::min({QThread::idealThreadCount(), 8, int(files.size() / 64) + 1});
    if (threads <= 1) {
        for (size_t i = 0; i < files.size(); ++i) work(i);
    } else {
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) work(i);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
        for (std::thread &thread : pool) thread.join();
    }

    ATArray<QString> titles;
    std::vector<compatRow> rows;
    int64_t sum = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ok[i]) continue;
        rows.push_back(std::move(loaded[i]));
        titles.append(rows.back().key);
        sum += rows.back().level;
    }
    // No document loaded: there is nothing to average, the header shows 0.
    const int mean = rows.empty() ? 0 : qRound(double(sum) / double(rows.size()));

    QString page =
        QStringLiteral("<head><meta charset=\"utf-8\"></head>"
                       "<table style=\"line-height: 1;\"><tr><th>Название</th><th>Совместимость (") +
        QString::number(mean) + QStringLiteral("%)</th><th>Примечания</th></tr>");
    const ATArray<int> order = titles.sortIndex(true);
    for (int i = 0; i < order.count(); ++i) page += rows[size_t(order[i])].text;
    page += QLatin1String("</table>");

    const QString target = QDir::current().absoluteFilePath(QStringLiteral("comp.html"));
    QFile out(target);
    const QByteArray bytes = page.toUtf8();
    const bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written) {
        prompt().message(this, Prompt::Warning, toQString(translate("Список совместимости")),
                         toQString(translate("Не удалось записать файл %1.")).arg(target));
        return;
    }
    prompt().openUrl(QUrl::fromLocalFile(target));
}
