// A composed debugger panel over the ARM's live state, saved as "debugger_panel.png" in the
// test's working folder for a person to look at.
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include "3do/cpu_arm.h"
#include "acore/axobject.h"
#include "debugger/debug_canvas.h"
#include "debugger/debug_hexedit.h"
#include "debugger/debug_layout.h"
#include "debugger/debug_tree.h"
#include "debugger/tests/widget_app.h"
#include "machine/platform.h"

namespace {

TEST(DebuggerPanel, TreeHexEditorAndCanvasOnTheArmState)
{
    widgetApp();
    Platform machine(AString("3DO"));
    cpuARM *arm = new cpuARM(AString("ARM"), &machine);
    for (int i = 0; i < 16; ++i) arm->gpr[i] = 0x01010101u * uint32_t(i) + 0x10u;
    arm->gpr[15] = 0x8000;
    arm->cpsr = (1u << 30) | (1u << 7) | 19;

    AXObject config;
    ATreeLayout layout;
    layout.resize(1100, 620);
    DebugTree *tree = new DebugTree(&config);
    tree->setProperty("title-string", QStringLiteral("ARM"));
    tree->setColumnWidth(0, 200);
    tree->setDevice(&machine);
    tree->expandAll();
    layout.setWidgetAt(QString(), tree);
    layout.split(false);

    HexEdit *hex = new HexEdit(nullptr, arm->memoryView(AString("GPR")));
    hex->setProperty("title-string", QStringLiteral("GPR"));
    ASSERT_TRUE(layout.setWidgetAt(QStringLiteral("r"), hex));
    layout.show();
    QApplication::setActiveWindow(&layout);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&layout));
    // A click in the hex editor makes its panel the one that splits.
    QTest::mouseClick(hex->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
    ASSERT_EQ(layout.containerOf(layout.focusedWidget()), layout.containerOf(hex));
    const QString canvasPath = layout.split(true);
    ASSERT_EQ(canvasPath, QStringLiteral("rr"));

    logEditory log(64);
    for (int i = 0; i < 16; ++i)
        log.appendLine(AString::format("R%-2d = %08x", i, unsigned(arm->gpr[i])), i == 15 ? 0xD0F0FF : 0);
    Interactive *canvas = new Interactive(nullptr, &log);
    canvas->setProperty("title-string", QStringLiteral("Log"));
    ASSERT_TRUE(layout.setWidgetAt(canvasPath, canvas));
    canvas->setCursorPosition(0, 3);

    QApplication::processEvents();
    const QImage image = layout.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QStringLiteral("debugger_panel.png")));
    std::printf("picture: %s/debugger_panel.png\n", QDir::currentPath().toUtf8().constData());

    // The PC row of the tree reads the live register.
    QTreeWidgetItem *gpr = tree->topLevelItem(0)->child(1);
    ASSERT_EQ(str(gpr->text(0)), "GPR");
    EXPECT_EQ(str(gpr->child(15)->text(1)), "#00008000");
    // Something was drawn in every panel: each has dark text pixels.
    for (QWidget *panel :
         {static_cast<QWidget *>(tree), static_cast<QWidget *>(hex), static_cast<QWidget *>(canvas)}) {
        const QImage part = panel->grab().toImage();
        int dark = 0;
        for (int y = 0; y < part.height(); y += 2)
            for (int x = 0; x < part.width(); x += 2)
                if (qGray(part.pixel(x, y)) < 80) ++dark;
        EXPECT_GT(dark, 50) << panel->property("title-string").toString().toStdString();
    }
}

} // namespace
