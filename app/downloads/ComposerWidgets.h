#pragma once
// Small widgets and formats the add-download page and its two composers share.

#include "app/kit/Theme.h"

#include <QString>

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quorvel {
class DownloadInputStyle;
}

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
// The link box of both composers: the "link" symbol and a frameless field (`name`, with the
// placeholder and accessible texts of those keys) in a DownloadInputStyle box. Every edit goes
// to `edited` and every change of the field's focus to `focused`; Return (or Enter) runs
// `submit` and goes no further, so the sheet's default button does not act on it as well.
struct LinkField {
    DownloadInputStyle* box;
    QLabel* symbol;
    QLineEdit* field;
};
LinkField linkField(const QString& name, const QString& placeholderKey, const QString& accessibleKey,
                    std::function<void(const QString&)> edited, std::function<void(bool)> focused,
                    std::function<void()> submit, QWidget* parent);
// The sheet's button row: a flexible space, then Cancel (Escape) and the prominent primary
// button (the default one, Return), spacing 10, 6 above.
struct SheetButtons {
    QHBoxLayout* row;
    QPushButton* cancel;
    QPushButton* primary;
};
SheetButtons sheetButtons(std::function<void()> cancel, std::function<void()> primary, QWidget* parent);
QString hoursMinutesSeconds(double seconds);
QString minutesSeconds(double seconds);
QString byteCount(qint64 bytes);

} // namespace quorvel::composer
