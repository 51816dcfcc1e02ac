/*
 * Measures the character cell that the grid views share and starts the caret's blinking;
 * visibleRows and visibleColumns turn viewport pixels into whole cells with the sizes that
 * setGridFont stored.
 */
#include "debugger/debug_chargrid.h"

#include <QFont>
#include <QFontMetrics>
#include <algorithm>

DebugCharGrid::DebugCharGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    QWidget *surface = new QWidget(this);
    setViewport(surface);
    surface->setMouseTracking(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    surface->setFocusPolicy(Qt::ClickFocus);
    setGridFont(10);
    connect(&blinkTimer, &QTimer::timeout, this, &DebugCharGrid::updateCursor);
    blinkTimer.setInterval(500);
    blinkTimer.start();
}

void DebugCharGrid::setGridFont(int points)
{
    viewport()->setFont(QFont(QStringLiteral("Courier"), points, 75));
    const QFontMetrics metrics(viewport()->font());
    // At least 1, because these sizes serve as divisors.
    charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('W')));
    lineHeight = std::max(1, metrics.height());
    descent = metrics.descent();
}

int DebugCharGrid::visibleRows() const
{
    // A partly shown row does not count: 205 pixels at 20 per row give 10.
    return viewport()->height() / lineHeight;
}

int DebugCharGrid::visibleColumns() const
{
    return viewport()->width() / charWidth;
}
