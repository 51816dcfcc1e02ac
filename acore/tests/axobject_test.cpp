/*
 * Checks a tree of named nodes in memory: how path strings find, create and list nodes, how
 * children and attributes keep their order through edits and copies, and how values are escaped
 * into paths and read back. The tests build their own trees on the stack and share no state, so
 * they can run in any order. Nodes come from paths or from adding children, and the checks then
 * read both the plain child list and the list kept per name, because an edit has to keep the two
 * in step. The helpers turn strings and node lists into standard types, which gtest can compare
 * whole and print on failure.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "acore/axobject.h"

namespace {

// Copies by length and not up to a terminating zero, so a zero byte inside the text would show up
// in a comparison.
std::string str(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

std::vector<std::string> names(const ATArray<AXObject *> &nodes)
{
    std::vector<std::string> result;
    for (AXObject *node : nodes) result.push_back(str(node->name));
    return result;
}

// Reads the separate order list and not the attribute map, so comparisons with it check the
// sequence of the keys as well as their presence.
std::vector<std::string> attributeNames(const AXObject *node)
{
    std::vector<std::string> result;
    for (const AString &key : node->attributeOrder) result.push_back(str(key));
    return result;
}

// Marks each node with an "id" attribute so that it can be recognised after reordering.
std::vector<std::string> ids(const ATArray<AXObject *> &nodes)
{
    std::vector<std::string> result;
    // Each node passed in must carry an "id": the index found is handed on unchecked, and a
    // missing key gives a negative one.
    for (AXObject *node : nodes)
        result.push_back(str(node->attributes.valueAt(node->attributes.indexOf(AString("id"))).toString()));
    return result;
}

TEST(AXObjectPath, FindOrCreateAndLookUp)
{
    AXObject root;
    EXPECT_EQ(str(root.name), "root");
    AXObject *b = root.node(AString("a/b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(str(b->name), "b");
    // Two steps up from b is the root itself, so "a/b" made exactly one node between them.
    EXPECT_EQ(b->parent->parent, &root);
    EXPECT_EQ(root.node(AString("a/b")), b);
    EXPECT_EQ(root.find(AString("a/b")), b);
    EXPECT_EQ(root.find(AString("a/c")), nullptr);
    // The failed look-up of "a/c" just above must leave no trace, neither as a child nor as a key
    // in the by-name index, where -1 means not found.
    EXPECT_EQ(b->parent->children.count(), 1);
    EXPECT_EQ(b->parent->childrenByName.indexOf(AString("c")), -1);

    // Blanks belong to names, and ".." is a name like any other.
    AXObject *blank = root.node(AString("a /.."));
    EXPECT_EQ(str(blank->name), "..");
    EXPECT_EQ(str(blank->parent->name), "a ");
    // "a" and "a " count as two children because the trailing blank is part of the name.
    EXPECT_EQ(root.children.count(), 2);
}

TEST(AXObjectPath, PositionsCreateOnlyThroughNode)
{
    AXObject root;
    AXObject *third = root.node(AString("x<2>"));
    // Positions count from 0, so creating x<2> first fills in x<0> and x<1> and the list holds
    // three nodes.
    EXPECT_EQ(root.childList(AString("x")).count(), 3);
    EXPECT_EQ(root.childList(AString("x"))[2], third);
    EXPECT_EQ(root.find(AString("x<2>")), third);
    EXPECT_EQ(root.find(AString("x<3>")), nullptr);
    EXPECT_EQ(root.find(AString("y<0>")), nullptr);
    // A failed look-up must not leave an empty list filed under "y" either. The same check is
    // repeated below, after findAll and childList, since childList has to return a list even for
    // an unknown name.
    EXPECT_EQ(root.childrenByName.indexOf(AString("y")), -1);
    EXPECT_EQ(root.findAll(AString("y<0>")).count(), 0);
    EXPECT_EQ(root.childList(AString("y")).count(), 0);
    EXPECT_EQ(root.childrenByName.indexOf(AString("y")), -1);
}

TEST(AXObjectPath, AbsurdPositionsCreateNoFlood)
{
    AXObject root;
    // These start at the first refused position, 65536, and go on past the 32-bit range to numbers
    // that do not fit in 64 bits, so neither narrowing nor overflow may turn one into a small,
    // accepted position.
    const char *paths[] = {"x<65536>",
                           "x<999999>",
                           "x<5000000>",
                           "x<2147483648>",
                           "x<99999999999999999999999>",
                           "x<9223372036854775807>"};
    for (const char *path : paths) {
        EXPECT_EQ(root.find(AString(path)), nullptr) << path;
        AXObject *got = root.node(AString(path));
        ASSERT_NE(got, nullptr) << path;
        // The root is shared by the whole loop. The first path creates a single x, and the later
        // ones get that same first x back, so the count stays at 1 and no node is added per path.
        EXPECT_EQ(root.children.count(), 1) << path;
        EXPECT_EQ(got, root.children[0]);
    }
    // Below the limit a position still creates what it needs.
    AXObject wide;
    wide.node(AString("y<1000>"));
    // Positions 0 to 1000 make 1001 nodes. The next call adds the missing 64535 and reaches 65536,
    // the most that positions can create.
    EXPECT_EQ(wide.children.count(), 1001);
    AXObject *last = wide.node(AString("y<65535>"));
    EXPECT_EQ(wide.children.count(), 65536);
    EXPECT_EQ(wide.node(AString("y<65535>")), last);
    // Once that many exist, a position past them is refused like any other.
    EXPECT_EQ(wide.node(AString("y<65536>")), wide.children[0]);
    EXPECT_EQ(wide.children.count(), 65536);
}

TEST(AXObjectPath, EmptyAndRootedPaths)
{
    AXObject root;
    root.node(AString("a"));
    // In these paths the first element has an empty name, which ends the walk at the starting
    // node. The rest is not looked at: "/a" and "<1>/a" give the root although it has a child a.
    // findAll returns an empty list for them instead of the root.
    for (const char *path : {"", "/", "/a", "<1>/a", "<a=1>"}) {
        EXPECT_EQ(root.find(AString(path)), &root) << path;
        EXPECT_EQ(root.node(AString(path)), &root) << path;
        EXPECT_EQ(root.findAll(AString(path)).count(), 0) << path;
    }
    EXPECT_EQ(root.children.count(), 1);
    // The same rule at the end of a path: after "a" comes an empty element, so the walk stops at
    // a.
    EXPECT_EQ(root.find(AString("a/")), root.children[0]);
}

TEST(AXObjectPath, ElementParsing)
{
    struct Case {
        const char *element;
        const char *name;
        int64_t selector;     // N + 1 for a position, -1 for a predicate, 0 plain
        int predicateEntries; // for predicates
    };
    // One number carries three kinds of result, which is why positions are shifted by one:
    // "Name<3>tail" gives 3 + 1 = 4, leaving 0 free for a plain name and -1 for a predicate.
    // Negative positions fall back to plain, so -7 gives 0 and not -6. A position too large for 64
    // bits stops at INT64_MAX instead of wrapping. A predicate in which no entry is valid, such as
    // "a=1=2", also counts as plain.
    const Case cases[] = {
        {"Name", "Name", 0, 0},
        {"Name<>", "Name", 0, 0},
        {"Name<5", "Name", 0, 0},       // unterminated
        {"Name<5/", "Name", 0, 0},      // unterminated
        {"Name<a=\"x\"", "Name", 0, 0}, // unterminated predicate
        {"Name<abc>", "Name", 0, 0},    // a piece without "=" is ignored
        {"Name<3>tail", "Name", 4, 0},
        {"Name<0>", "Name", 1, 0},
        {"Name<-1>", "Name", 0, 0},
        {"Name<-7>", "Name", 0, 0},
        {"Name<-0>", "Name", 1, 0},
        {"Name<+2>", "Name", 3, 0},
        {"Name<+>", "Name", 1, 0}, // a sign alone is 0
        {"Name<->", "Name", 1, 0},
        {"Name< 3>", "Name", 0, 0}, // a blank makes it a predicate without entries
        {"Name<4294967296>", "Name", 4294967297LL, 0},
        {"Name<99999999999999999999>", "Name", INT64_MAX, 0},
        {"<1>", "", 0, 0},
        {"Name<a=1, b = \"x\">", "Name", -1, 2},
        {"Name<a=1=2>", "Name", 0, 0},
        {"Name<=1>", "Name", 0, 0},
        {"Name< =1>", "Name", 0, 0}, // blank key
        {"Name<a=1,a=2>", "Name", -1, 1},
        {"Name<,,a=1,,>", "Name", -1, 1},
        {"Name<a=>", "Name", -1, 1},
    };
    for (const Case &c : cases) {
        // The parser cuts this string down to the bare name in place, so each case needs its own
        // copy.
        AString element(c.element);
        AXObject::Predicate predicate;
        int64_t selector = AXObject::parsePathElement(element, predicate);
        EXPECT_EQ(str(element), c.name) << c.element;
        EXPECT_EQ(selector, c.selector) << c.element;
        EXPECT_EQ(predicate.count(), c.predicateEntries) << c.element;
    }

    // A repeated key takes the later value and keeps its first position.
    AString element("Item<a=1, b=2, a=\"three\">");
    AXObject::Predicate predicate;
    AXObject::parsePathElement(element, predicate);
    ASSERT_EQ(predicate.count(), 2);
    EXPECT_EQ(str(predicate.keyAt(0)), "a");
    EXPECT_EQ(str(predicate.valueAt(0).toString()), "three");
    // Types are compared with those of a sample value. The unquoted 2 became an integer, while the
    // quoted "three" above is text.
    EXPECT_EQ(predicate.valueAt(1).type(), AVariant(int64_t(2)).type());

    // The key is simplified, the value trimmed.
    element = AString("Item<  long   key  =  \"v\"  >");
    // Emptied before reuse, so that the count of 1 below comes from this element alone.
    predicate = AXObject::Predicate();
    AXObject::parsePathElement(element, predicate);
    ASSERT_EQ(predicate.count(), 1);
    // Simplifying drops the outer blanks and shrinks the inner run of three to one.
    EXPECT_EQ(str(predicate.keyAt(0)), "long key");
    EXPECT_EQ(str(predicate.valueAt(0).toString()), "v");
}

TEST(AXObjectPath, PredicatesMatchAcrossTypes)
{
    AXObject root;
    AXObject *dump = root.node(AString("Dump<size=\"12\", md5=\"ab\">"));
    // The entries of a predicate become attributes of the new node in the order written.
    EXPECT_EQ(attributeNames(dump), (std::vector<std::string>{"size", "md5"}));
    EXPECT_EQ(dump->attributes.valueAt(0).type(), AVariant(AString("12")).type());
    EXPECT_EQ(root.find(AString("Dump<size=\"12\", md5=\"ab\">")), dump);
    EXPECT_EQ(root.find(AString("Dump<size=12>")), dump); // integer against text, by text
    EXPECT_EQ(root.find(AString("Dump< size = 12 ,md5= \"ab\" >")), dump);
    EXPECT_EQ(root.find(AString("Dump<size=13>")), nullptr);
    // node tests existing children first. size=12 already matches the dump, so nothing is created
    // and its md5 need not be named.
    EXPECT_EQ(root.node(AString("Dump<size=12>")), dump);
    EXPECT_EQ(root.children.count(), 1);

    // An integer entry creates an integer attribute.
    AXObject *other = root.node(AString("Dump<size=40>"));
    EXPECT_NE(other, dump);
    EXPECT_EQ(other->attributes.valueAt(0).type(), AVariant(int64_t(40)).type());
    // Both nodes are called Dump, but the one made from size=40 has no md5 and so does not match.
    EXPECT_EQ(root.findAll(AString("Dump<md5=\"ab\">")).count(), 1);
}

TEST(AXObjectPath, LookUpsNeverAddAttributes)
{
    AXObject root;
    AXObject *bare = root.node(AString("Dump"));
    EXPECT_EQ(root.find(AString("Dump<size=12>")), nullptr);
    EXPECT_EQ(root.findAll(AString("Dump<size=12>")).count(), 0);
    // The keys live in two places, the order list and the map, and a look-up must add to neither.
    EXPECT_EQ(bare->attributeOrder.count(), 0);
    EXPECT_EQ(bare->attributes.count(), 0);

    // The find-or-create path tests with the get-or-create accessor.
    AXObject *created = root.node(AString("Dump<size=12>"));
    EXPECT_NE(created, bare);
    // Testing size=12 against the bare node left a none-valued "size" on it, although it did not
    // match and a second node was made. Code that calls node with a predicate has to expect this
    // on the siblings it passes over.
    EXPECT_EQ(attributeNames(bare), (std::vector<std::string>{"size"}));
    EXPECT_TRUE(bare->attributes.valueAt(0).isNone());
}

TEST(AXObjectPath, NoneValuedEntries)
{
    AXObject root;
    AXObject *plain = root.node(AString("Item"));
    // "abc" is not a number and not quoted: a none value, which matches a missing attribute.
    EXPECT_EQ(root.find(AString("Item<index=abc>")), plain);
    AXObject fresh;
    // A separate tree is needed here: in the first one the plain Item would match and nothing
    // would be created.
    AXObject *made = fresh.node(AString("Item<index=abc>"));
    EXPECT_EQ(attributeNames(made), (std::vector<std::string>{"index"}));
    EXPECT_TRUE(made->attributes.valueAt(0).isNone());
}

TEST(AXObjectTree, RemovalMovesLastIntoHole)
{
    AXObject root;
    const char *order[] = {"x", "y", "x", "x"};
    int id = 0;
    // The ids number the nodes by insertion: x0, y1, x2, x3.
    for (const char *n : order)
        root.addChild(AString(n))
            ->setAttribute(AString("id"), AVariant(AString(std::to_string(id++).c_str())));
    // Deleting a node takes it out of its parent's lists. Among the x nodes [0, 2, 3] the last
    // moves into the gap, giving [3, 2]; among the children [0, 1, 2, 3] the same step gives [3,
    // 1, 2]. Positions therefore change on removal, and x<0> now means node 3.
    delete root.childList(AString("x"))[0];
    EXPECT_EQ(ids(root.childList(AString("x"))), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(ids(root.children), (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(ids(ATArray<AXObject *>().append(root.find(AString("x<0>")))), (std::vector<std::string>{"3"}));

    delete root.find(AString("y"));
    // When the last node of a name goes, the name itself leaves the index, so no empty list stays
    // behind.
    EXPECT_EQ(root.childrenByName.indexOf(AString("y")), -1);
    root.removeAll(AString("x"));
    EXPECT_EQ(root.children.count(), 0);
    EXPECT_EQ(root.childrenByName.count(), 0);
}

TEST(AXObjectTree, FindAllConcatenatesInOrder)
{
    AXObject root;
    // Creating b<1> first also creates b<0>, which the next line finds and labels. The results
    // below thus follow position and not the order of these calls.
    root.node(AString("a<0>/b<1>"))->setAttribute(AString("id"), AVariant(AString("a0b1")));
    root.node(AString("a<0>/b<0>"))->setAttribute(AString("id"), AVariant(AString("a0b0")));
    root.node(AString("a<1>/b"))->setAttribute(AString("id"), AVariant(AString("a1b0")));
    root.node(AString("a<1>/c"));
    EXPECT_EQ(ids(root.findAll(AString("a/b"))), (std::vector<std::string>{"a0b0", "a0b1", "a1b0"}));
    EXPECT_EQ(ids(root.findAll(AString("a<1>/b"))), (std::vector<std::string>{"a1b0"}));
    EXPECT_EQ(ids(root.findAll(AString("a/b<id=\"a0b1\">"))), (std::vector<std::string>{"a0b1"}));
    EXPECT_EQ(names(root.findAll(AString("a"))), (std::vector<std::string>{"a", "a"}));
    // find commits to the first a: its b list has no third entry.
    EXPECT_EQ(root.find(AString("a/c")), nullptr);
    EXPECT_NE(root.find(AString("a<1>/c")), nullptr);

    // Takes a path, and like findAll it covers the b nodes under both a nodes, leaving their other
    // children in place.
    root.removeAll(AString("a/b"));
    EXPECT_EQ(root.findAll(AString("a/b")).count(), 0);
    // findAll looks under each a and so reaches the c below the second one, which find missed
    // above by staying with the first.
    EXPECT_EQ(root.findAll(AString("a/c")).count(), 1);
}

TEST(AXObjectTree, AssignGroupsChildrenByName)
{
    AXObject source(AString("src"));
    source.setAttribute(AString("k"), AVariant(int64_t(5)));
    source.setText(AVariant(AString("ignored once children exist")));
    // The first letter of each id is the node's name, so the children are added in the order a, b,
    // a. The copy lists them name by name, which turns a1, b1, a2 into a1, a2, b1.
    for (const char *id : {"a1", "b1", "a2"})
        source.addChild(AString(id).mid(0, 1))->setAttribute(AString("id"), AVariant(AString(id)));
    source.find(AString("b"))->addChild(AString("deep"));

    AXObject copy(source);
    EXPECT_EQ(str(copy.name), "src");
    EXPECT_EQ(ids(copy.children), (std::vector<std::string>{"a1", "a2", "b1"}));
    // The nested node must exist in the copy at a different address, which shows that the copy is
    // deep and shares no nodes with the source.
    EXPECT_NE(copy.find(AString("b/deep")), source.find(AString("b/deep")));
    EXPECT_NE(copy.find(AString("b/deep")), nullptr);
    EXPECT_EQ(copy.attribute(AString("k")).toInt(), 5);
    EXPECT_EQ(str(copy.value.toString()), "ignored once children exist");

    // A child keeps its own name; the copy does not reach back into the source.
    AXObject holder;
    AXObject *child = holder.addChild(AString("kept"));
    child->assign(source);
    // The parent files the child under its name, so taking the name "src" from the source would
    // break the look-up of "kept".
    EXPECT_EQ(str(child->name), "kept");
    EXPECT_EQ(holder.find(AString("kept/a<1>")), child->childList(AString("a"))[1]);
    child->setAttribute(AString("k"), AVariant(int64_t(6)));
    EXPECT_EQ(source.attribute(AString("k")).toInt(), 5);

    // Assigning from a node inside the target copies it before the target is cleared.
    AXObject *inner = holder.node(AString("kept/b"));
    // The child now has the content of its own former b: the id "b1" and the node deep. The
    // pointer inner must not be used after this, since the node it named was among the children
    // that were cleared.
    child->assign(*inner);
    EXPECT_NE(holder.find(AString("kept/deep")), nullptr);
    EXPECT_EQ(str(holder.find(AString("kept"))->attribute(AString("id")).toString()), "b1");
    // Assigning a node to itself must leave its content in place, which would be lost if it were
    // cleared before being read.
    child->assign(*child);
    EXPECT_NE(holder.find(AString("kept/deep")), nullptr);
}

TEST(AXObjectTree, TextChildrenAndAttributes)
{
    AXObject root;
    root.node(AString("a/b"));
    AXObject *a = root.find(AString("a"));
    // Setting a text removes the children and their index entries. The reverse does not hold:
    // adding a child below keeps the text.
    a->setText(AVariant(AString("text")));
    EXPECT_EQ(a->children.count(), 0);
    EXPECT_EQ(a->childrenByName.count(), 0);
    a->addChild(AString("c"));
    EXPECT_EQ(str(a->value.toString()), "text");

    // setText with a value that lives in a child being destroyed.
    AXObject *c = a->find(AString("c"));
    c->setText(AVariant(AString("from child")));
    // The argument may refer to storage inside c, which this very call destroys, so the value has
    // to be taken over before the children go.
    a->setText(c->value);
    EXPECT_EQ(str(a->value.toString()), "from child");

    // The two-argument form stores the default when the key is missing and returns a reference to
    // the stored value, so the next line changes the attribute itself.
    AVariant &x = root.attribute(AString("x"), AVariant(int64_t(1)));
    x = AVariant(int64_t(7));
    root.setAttribute(AString("y"), AVariant(true))->setAttribute(AString("z"), AVariant(AString("z")));
    // Overwriting keeps the key's place, so x stays first in the order.
    root.setAttribute(AString("x"), AVariant(int64_t(8)));
    EXPECT_EQ(attributeNames(&root), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(root.attribute(AString("x")).toInt(), 8);
    root.removeAttribute(AString("x"));
    // Removal fills the gap with the last entry here too: [x, y, z] without x becomes [z, y], not
    // [y, z].
    EXPECT_EQ(attributeNames(&root), (std::vector<std::string>{"z", "y"}));
    root.removeAttribute(AString("none"));
    EXPECT_EQ(root.attributes.count(), 2);

    root.clear();
    EXPECT_EQ(str(root.name), "root");
    EXPECT_EQ(root.attributes.count(), 0);
    EXPECT_EQ(root.children.count(), 0);
    EXPECT_TRUE(root.value.isNone());
}

TEST(AXObjectTree, InsertCopyAndReorder)
{
    AXObject source(AString("Item"));
    source.setAttribute(AString("id"), AVariant(AString("s")));
    AXObject root;
    // The path names the parent, which is created if missing, and the copy goes below it under the
    // source's own name.
    AXObject *copy = root.insertCopy(source, AString("List"));
    EXPECT_EQ(str(copy->name), "Item");
    EXPECT_EQ(root.find(AString("List/Item")), copy);
    // The source may already sit in the target list. It gains a sibling and is not replaced, and
    // the existing List is reused.
    AXObject *copy2 = root.insertCopy(*copy, AString("List"));
    EXPECT_EQ(root.findAll(AString("List/Item")).count(), 2);
    EXPECT_NE(copy, copy2);

    AXObject list;
    for (const char *id : {"0", "1", "2", "3"})
        list.addChild(AString("n"))->setAttribute(AString("id"), AVariant(AString(id)));
    ATArray<AXObject *> n = list.childList(AString("n"));
    // Taking 3 out and putting it before 1 gives 0, 3, 1, 2. The next move takes 0 out, leaving 3,
    // 1, 2, and puts it before 2.
    list.moveChildBefore(n[3], n[1]);
    EXPECT_EQ(ids(list.children), (std::vector<std::string>{"0", "3", "1", "2"}));
    list.moveChildBefore(n[0], n[2]);
    EXPECT_EQ(ids(list.children), (std::vector<std::string>{"3", "1", "0", "2"}));
    list.moveChildBefore(n[0], &root); // not a child: nothing
    EXPECT_EQ(ids(list.children), (std::vector<std::string>{"3", "1", "0", "2"}));
    // Moves change only the overall child order. The list per name keeps its sequence, so a path
    // such as n<3> still leads to the same node.
    EXPECT_EQ(ids(list.childList(AString("n"))), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(AXObjectTree, PathsOfNodes)
{
    AXObject root;
    root.node(AString("dir<1>"));
    AXObject *file = root.node(AString("dir<1>/file<2>"));
    // Without positions the text is ambiguous: looked up again, "dir/file" would start at the
    // first dir, which has no file.
    EXPECT_EQ(str(file->path(false)), "root/dir/file");
    EXPECT_EQ(str(file->path(true)), "root/dir<1>/file<2>");
    EXPECT_EQ(str(file->relativePath(&root, true)), "dir<1>/file<2>");
    EXPECT_EQ(str(file->relativePath(file, true)), "");
    // The relative form leaves out the starting node's name, so it can be passed straight back to
    // find on that node. The full path begins with "root" and would be searched for as a child.
    EXPECT_EQ(root.find(file->relativePath(&root, true)), file);

    AXObject tree;
    AXObject *leaf = tree.node(AString("dir<name=\"games\">/dir<name=\"3do\">/file<name=\"a.iso\">"));
    // Joins the attribute's values from the top down with a slash before each. The top node has no
    // such attribute and adds nothing, hence the empty result for it below.
    EXPECT_EQ(str(leaf->attributePath(AString("name"))), "/games/3do/a.iso");
    EXPECT_EQ(str(tree.attributePath(AString("name"))), "");
}

TEST(AXObjectEscaping, EscapeValue)
{
    struct Case {
        const char *in;
        bool quote;
        const char *out;
    };
    // Escaped characters become "#" and four uppercase hex digits, so "/" (0x2F) turns into #002F.
    // That covers the characters a path gives meaning to inside a predicate, and "#" itself so
    // that it can be read back. "<" stays as it is.
    const Case cases[] = {
        {"a/b,c", false, "a#002Fb#002Cc"},
        {"a/b,c", true, "\"a#002Fb#002Cc\""},
        {",=>\"/#", false, "#002C#003D#003E#0022#002F#0023"},
        {"<keep>", false, "<keep#003E"},
        {"Ж x", false, "Ж x"}, // UTF-8 bytes are copied
        {"", true, "\"\""},
    };
    for (const Case &c : cases) EXPECT_EQ(str(AXObject::escapeValue(AString(c.in), c.quote)), c.out) << c.in;

    EXPECT_EQ(str(AXObject::escapeChar(0)), "#0000");
    EXPECT_EQ(str(AXObject::escapeChar(0x2F)), "#002F");
    EXPECT_EQ(str(AXObject::escapeChar(0x12ABC)), "#2ABC"); // low 16 bits
    EXPECT_EQ(str(AXObject::escapeChar(-1)), "#FFFF");
}

TEST(AXObjectEscaping, UnescapeValue)
{
    struct Case {
        const char *in;
        bool none;
        bool integer;
        int64_t number;
        // Null in the rows that expect none or an integer; only the last branch of the loop may
        // read it.
        const char *text;
    };
    // Quotes decide the type: quoted input is text, unquoted digits are an integer, and other
    // unquoted input is none. Two cases stand out: empty input is the integer 0, and a number
    // beyond 64 bits is kept as text. After "#" up to four characters are used up even if fewer
    // are digits: in "#41xyz" the four are "41xy", the digits give 0x41, which is "A", and "z"
    // follows.
    const Case cases[] = {
        {"\"\"", false, false, 0, ""},
        {"12", false, true, 12, nullptr},
        {"-7", false, true, -7, nullptr},
        {"+3", false, true, 3, nullptr},
        {"", false, true, 0, nullptr},
        {"-9223372036854775808", false, true, INT64_MIN, nullptr},
        {"1-2", true, false, 0, nullptr},
        {"abc", true, false, 0, nullptr},
        {"1 2", true, false, 0, nullptr},
        {"99999999999999999999", false, false, 0, "99999999999999999999"}, // beyond 64 bits: text
        {"\"a##b\"", false, false, 0, "a#b"},
        {"\"#0416\"", false, false, 0, "\xD0\x96"},
        {"\"ab#\"", false, false, 0, "ab"},
        {"\"#002Fx#002C\"", false, false, 0, "/x,"},
        {"\"#-001\"", false, false, 0, "\xEF\xBF\xBD"}, // negative: U+FFFD
        {"\"#0000z\"", false, false, 0, "z"},           // 0 appends nothing
        {"\"#41xyz\"", false, false, 0, "Az"},          // reading stops at x; the rest follows the four
        {"\"#D800\"", false, false, 0, "\xED\xA0\x80"},
        {"\"#7\"", false, false, 0, "\x07"},
        {"\"unterminated", false, false, 0, "unterminate"}, // the last character goes whatever it is
        {"\"", false, false, 0, ""},
    };
    for (const Case &c : cases) {
        AVariant got = AXObject::unescapeValue(AString(c.in));
        SCOPED_TRACE(c.in);
        if (c.none) {
            EXPECT_TRUE(got.isNone());
        } else if (c.integer) {
            EXPECT_EQ(got.type(), AVariant(int64_t(0)).type());
            EXPECT_EQ(got.toInt(), c.number);
        } else {
            EXPECT_EQ(got.type(), AVariant(AString()).type());
            EXPECT_EQ(str(got.toString()), c.text);
        }
    }
}

TEST(AXObjectEscaping, RoundTripThroughPaths)
{
    const char *values[] = {"a/b,c",     "x=\"y\">z", "##",        "#", "/games/Ж/Demo, Disc #2.iso",
                            "trailing#", "<1>",       "  blanks  "};
    for (const char *text : values) {
        EXPECT_EQ(str(AXObject::unescapeValue(AXObject::escapeValue(AString(text), true)).toString()), text);

        AXObject root;
        // The quotes belong to the template, and makePath only escapes what it puts between them.
        // "a/b,c" becomes Dump<path="a#002Fb#002Cc">, so the slash cannot split the path and the
        // comma cannot start another entry. Blanks inside the quotes are kept.
        AString path = AXObject::makePath("Platform-%1/Dump<path=\"%2\">", {AString("3DO"), AString(text)});
        AXObject *dump = root.node(path);
        EXPECT_EQ(str(dump->attribute(AString("path")).toString()), text) << str(path);
        EXPECT_EQ(str(dump->parent->name), "Platform-3DO");
        EXPECT_EQ(root.find(path), dump);
        // One child after both calls shows that the value did not split into extra elements and
        // that find matched the node made by node.
        EXPECT_EQ(root.children.count(), 1);
    }
}

TEST(AXObjectEscaping, MakePathEscapesEveryValue)
{
    // A placeholder can stand for a position as well as a value, as digits pass through the
    // escaping unchanged.
    EXPECT_EQ(str(AXObject::makePath("A<%1>/B<k=\"%2\">", {AString("3"), AString("a/b")})),
              "A<3>/B<k=\"a#002Fb\">");
    // Missing values and plain percent signs stay as written.
    EXPECT_EQ(str(AXObject::makePath("%1 %2 %% %0 %", {AString("x,y")})), "x#002Cy %2 %% %0 %");
    EXPECT_EQ(str(AXObject::makePath(nullptr, {})), "");
    // A title with a slash stays one element.
    AXObject root;
    root.node(AXObject::makePath("Game<title=\"%1\">/Note", {AString("Alone/Together")}));
    EXPECT_EQ(root.children.count(), 1);
    // Note sits directly below Game, so the slash in the title added no level between them.
    EXPECT_NE(root.find(AString("Game/Note")), nullptr);
}

} // namespace
