/*
 * Scales nominal times by one process-wide factor and starts property animations with the result;
 * `fade` prepares an opacity effect and hands it to `animate`.
 */
#include "app/kit/Durations.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

#include <atomic>
#include <cmath>

namespace quorvel {

namespace {
std::atomic<double> g_scale{1.0};
}

int Durations::ms(int nominalMs)
{
    // Halves round away from zero: 2 ms at scale 0.25 is 0.5 and becomes 1, while 1 ms becomes 0
    // and so skips the animation.
    return static_cast<int>(std::lround(nominalMs * g_scale.load()));
}

double Durations::scale() { return g_scale.load(); }

void Durations::setScaleForTesting(double scale) { g_scale.store(scale < 0 ? 0 : scale); }

QPropertyAnimation* Motion::animate(QObject* target, const QByteArray& property, const QVariant& to, int nominalMs)
{
    const int duration = Durations::ms(nominalMs);
    if (duration <= 0) {
        target->setProperty(property.constData(), to);
        return nullptr;
    }
    auto* animation = new QPropertyAnimation(target, property, target);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // With no start value set, the animation begins at the property's current value.
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

QPropertyAnimation* Motion::fade(QWidget* widget, qreal opacity, int nominalMs)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1.0);
        widget->setGraphicsEffect(effect);
    }
    return animate(effect, "opacity", opacity, nominalMs);
}

} // namespace quorvel
