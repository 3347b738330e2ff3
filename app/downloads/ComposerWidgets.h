#pragma once
// Small widgets and formats the add-download page and its two composers share.

#include "app/kit/Theme.h"

#include <QString>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quorvel::composer {

// A key's text: the "Downloads" table, else the default table, else the key.
QString text(const QString& key);
QLabel* symbolLabel(const QString& symbol, int pixels, ThemeColor color, QWidget* parent);
// The symbol as rich text in the symbol font, for a label that mixes it with text.
QString symbolText(const QString& symbol);
QLabel* caption(const QString& text, QWidget* parent);
QLabel* secondary(const QString& text, TextStyle style, QWidget* parent);
QFrame* divider(QWidget* parent);
// A small indeterminate progress indicator and a text (child "progressText").
QWidget* progressRow(const QString& text, QWidget* parent);
QPushButton* borderlessButton(const QString& text, QWidget* parent);
QPushButton* largeButton(const QString& text, QWidget* parent);
// The bordered prominent style: accent fill, the default button of the page.
void makeProminent(QPushButton* button);
// Return (or Enter) in the field runs `submit` and goes no further, so the sheet's default
// button does not act on the same key press as well.
void submitOnReturn(QLineEdit* field, std::function<void()> submit);
// A vertical list with scroll indicators on a rounded, faintly filled background.
QScrollArea* listArea(QWidget* parent);
// A checkbox row: `title` on up to `lines` lines (its whole text as help), a trailing caption
// in monospaced digits when given.
QCheckBox* checkRow(const QString& title, const QString& trailing, int height, int verticalPadding,
                    int horizontalPadding, QWidget* parent, int lines = 1);
QString hoursMinutesSeconds(double seconds);
QString minutesSeconds(double seconds);
QString byteCount(qint64 bytes);

} // namespace quorvel::composer
