#include "shell/configmerge.h"

#include <QHash>
#include <QVector>

namespace {

// How an element is told apart from its siblings of the same name. Elements not listed go by
// their position among those siblings (singletons such as "Window", "Video" or a slot's
// element are position 0).
struct identityRule {
    const char *element;
    // The attribute that identifies the element; null: by position.
    const char *key;
    // Kept or replaced as one item, never merged inside.
    bool whole;
};

const identityRule kIdentityRules[] = {
    {"Dump", "path", false},  // a medium of the collection: its file
    {"Rec", "path", false},   // a recording of the collection: its file
    {"Item", "index", false}, // a platform option: its key
    {"Input", nullptr, true}, // a platform's input devices: one ordered list of "Device"
};

const identityRule *ruleOf(const AString &name)
{
    for (const identityRule &rule : kIdentityRules)
        if (name == rule.element) return &rule;
    return nullptr;
}

bool wholeElement(const AXObject &element)
{
    const identityRule *rule = ruleOf(element.name);
    return rule && rule->whole;
}

QByteArray bytesOf(const AString &text)
{
    return QByteArray(text.constData(), text.length());
}

// The children of an element by identity: name, then the identifying attribute's value or
// the position among the siblings of that name without one, then a count that keeps apart
// siblings a damaged file lists twice. A collection lists thousands of dumps whose paths
// differ in a few characters: the keys go into a table that hashes every byte.
class keyedChildren {
public:
    explicit keyedChildren(const AXObject *element)
    {
        if (!element) return;
        QHash<QByteArray, int> seen;
        keys.reserve(element->children.count());
        for (int i = 0; i < element->children.count(); ++i) {
            AXObject *child = element->children[i];
            const identityRule *rule = ruleOf(child->name);
            const int at = rule && rule->key ? child->attributes.indexOf(AString(rule->key)) : -1;
            QByteArray identity = bytesOf(child->name);
            identity +=
                at >= 0 ? "\n=" + bytesOf(child->attributes.valueAt(at).toString()) : QByteArray("\n#");
            const int ordinal = seen[identity]++;
            keys.append(identity + '\n' + QByteArray::number(ordinal));
            nodes.append(child);
            index.insert(keys.last(), i);
        }
    }

    int count() const { return keys.count(); }
    AXObject *find(const QByteArray &key) const
    {
        const auto entry = index.constFind(key);
        return entry != index.constEnd() ? nodes[entry.value()] : nullptr;
    }

    QVector<QByteArray> keys;
    QVector<AXObject *> nodes;

private:
    QHash<QByteArray, int> index;
};

bool hasAttribute(const AXObject &element, const AString &name)
{
    return element.attributes.indexOf(name) >= 0;
}

// Whether the value an attribute had (was) still stands (now). A value of none was created by
// a reader that gave no default; readers take it as false, 0 or empty, and a settings page
// writes it back in that form: those forms are no change of it.
bool sameValue(const AVariant &was, const AVariant &now)
{
    const AString text = now.toString();
    if (was.isNone()) return text.isEmpty() || text == "false" || text == "0";
    return was.toString() == text;
}

bool sameAttribute(const AXObject &was, int entry, const AXObject &now, int nowEntry)
{
    return sameValue(was.attributes.valueAt(entry), now.attributes.valueAt(nowEntry));
}

// An element's text counts only while it has no children (it is written only then).
bool sameText(const AXObject &a, const AXObject &b)
{
    if (!a.children.isEmpty() || !b.children.isEmpty()) return true;
    return a.value.toString() == b.value.toString();
}

QByteArray childPath(const QByteArray &path, const QByteArray &key)
{
    return path + "/" + key;
}

} // namespace

bool ConfigMerge::sameTree(const AXObject &a, const AXObject &b)
{
    if (a.name != b.name || !sameText(a, b) || a.attributes.count() != b.attributes.count() ||
        a.children.count() != b.children.count())
        return false;
    for (int i = 0; i < a.attributes.count(); ++i) {
        const int entry = b.attributes.indexOf(a.attributes.keyAt(i));
        if (entry < 0 || !sameAttribute(a, i, b, entry)) return false;
    }
    const keyedChildren left(&a), right(&b);
    for (int i = 0; i < left.count(); ++i) {
        const AXObject *match = right.find(left.keys[i]);
        if (!match || !sameTree(*left.nodes[i], *match)) return false;
    }
    return true;
}

void ConfigMerge::reset(const AXObject &tree)
{
    reference = tree;
    adopted.clear();
}

void ConfigMerge::adoptDefaults(const AXObject &tree)
{
    adopt(reference, tree, QByteArray());
}

void ConfigMerge::adopt(AXObject &known, const AXObject &tree, const QByteArray &path)
{
    for (int i = 0; i < tree.attributes.count(); ++i)
        if (!hasAttribute(known, tree.attributes.keyAt(i)))
            known.setAttribute(tree.attributes.keyAt(i), tree.attributes.valueAt(i));
    if (wholeElement(tree)) return;
    const keyedChildren have(&known), now(&tree);
    for (int i = 0; i < now.count(); ++i) {
        const QByteArray at = childPath(path, now.keys[i]);
        if (AXObject *match = have.find(now.keys[i])) {
            adopt(*match, *now.nodes[i], at);
        } else {
            known.insertCopy(*now.nodes[i]);
            adopted.insert(at);
        }
    }
}

void ConfigMerge::applyTo(const AXObject &mine, AXObject &file) const
{
    merge(&reference, mine, file, QByteArray(), false);
}

bool ConfigMerge::changedSince(const AXObject &known, const AXObject &mine)
{
    for (int i = 0; i < known.attributes.count(); ++i) {
        const int entry = mine.attributes.indexOf(known.attributes.keyAt(i));
        if (entry < 0 || !sameAttribute(known, i, mine, entry)) return true;
    }
    if (!sameText(known, mine)) return true;
    const keyedChildren was(&known), now(&mine);
    for (int i = 0; i < was.count(); ++i)
        if (!now.find(was.keys[i])) return true;
    for (int i = 0; i < now.count(); ++i) {
        const AXObject *match = was.find(now.keys[i]);
        if (!match || changedSince(*match, *now.nodes[i])) return true;
    }
    return false;
}

void ConfigMerge::merge(const AXObject *known, const AXObject &mine, AXObject &file, const QByteArray &path,
                        bool knownAdopted) const
{
    // Attributes: a change stands over the file's value, a new or unchanged one fills a gap.
    for (int i = 0; i < mine.attributes.count(); ++i) {
        const AString &name = mine.attributes.keyAt(i);
        const int entry = known ? known->attributes.indexOf(name) : -1;
        const bool changed = entry >= 0 && !sameAttribute(*known, entry, mine, i);
        if (changed || !hasAttribute(file, name)) file.setAttribute(name, mine.attributes.valueAt(i));
    }
    if (known)
        for (int i = 0; i < known->attributes.count(); ++i)
            if (!hasAttribute(mine, known->attributes.keyAt(i)))
                file.removeAttribute(known->attributes.keyAt(i));

    if (mine.children.isEmpty()) {
        const bool changed = known && known->children.isEmpty() && !sameText(*known, mine);
        const bool fills = !known && file.children.isEmpty() && file.value.isNone();
        if (changed || (fills && !mine.value.isNone())) file.setText(mine.value);
    }

    const keyedChildren was(known), now(&mine), there(&file);
    for (int i = 0; i < now.count(); ++i) {
        const AXObject &child = *now.nodes[i];
        const QByteArray at = childPath(path, now.keys[i]);
        const AXObject *before = was.find(now.keys[i]);
        AXObject *written = there.find(now.keys[i]);
        // An element the reference has only adopted (itself or with an ancestor) was never in
        // the file as far as this copy knows: its absence there is no removal.
        const bool childAdopted = knownAdopted || adopted.contains(at);
        const bool fromFile = before && !childAdopted;
        if (wholeElement(child)) {
            const bool changed = before && !sameTree(*before, child);
            if (written && changed)
                written->assign(child);
            else if (!written && (changed || !fromFile))
                file.insertCopy(child);
        } else if (written) {
            merge(before, child, *written, at, childAdopted);
        } else if (!fromFile || changedSince(*before, child)) {
            file.insertCopy(child);
        }
    }
    for (int i = 0; i < was.count(); ++i)
        if (!now.find(was.keys[i]))
            if (AXObject *written = there.find(was.keys[i])) delete written;
}
