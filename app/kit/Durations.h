#pragma once

#include <QByteArray>
#include <QVariant>

class QObject;
class QPropertyAnimation;
class QWidget;

namespace quorvel {

// Every animation and presentation delay of the windows goes through here, so a test can run
// them at zero (scale 0) or slowed down.
class Durations {
public:
    // `nominalMs` scaled by the current factor (1 unless a test changed it), rounded.
    static int ms(int nominalMs);
    static double scale();
    static void setScaleForTesting(double scale);
};

// Fades and slides with the ease-in-out curve. A zero (scaled) duration sets the end value at
// once and answers nullptr; otherwise the animation runs, owned by `target`, and deletes itself.
class Motion {
public:
    static QPropertyAnimation* animate(QObject* target, const QByteArray& property, const QVariant& to, int nominalMs);
    // Fades a widget's opacity (through a QGraphicsOpacityEffect it adds once) to `opacity`.
    static QPropertyAnimation* fade(QWidget* widget, qreal opacity, int nominalMs);
};

} // namespace quorvel
