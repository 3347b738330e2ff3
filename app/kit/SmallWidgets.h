#pragma once
// Small widgets every window draws alike: a divider, a symbol label and a foreground colour.

#include "app/kit/Theme.h"

#include <QLabel>

class QFrame;

namespace quorvel {

// A 1 px line in the separator colour, or in white at `opacity` when one is given.
QFrame* makeDivider(QWidget* parent, double opacity = -1);
// The separator line, 1 px high, or 1 px wide when `orientation` is vertical.
QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent);
QLabel* makeSymbolLabel(const QString& symbol, int pixels, ThemeColor color, QWidget* parent);
void setForeground(QWidget* widget, ThemeColor color);

} // namespace quorvel
