#include "gui/scroll_bar_cache.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace ondrel {

namespace {

// Room around the handle for what the style draws just outside its rectangle.
constexpr int kHandleMargin = 2;

// What a part's picture depends on besides its size: the bar's direction,
// state, hovered or pressed part, colours and pixel density.
QString PartKey(char part, const QStyleOptionSlider& o, const QSize& size, qreal dpr) {
    return QStringLiteral("ondrel-sb%1-%2-%3x%4-%5-%6-%7-%8")
        .arg(QLatin1Char(part))
        .arg(int(o.orientation))
        .arg(size.width())
        .arg(size.height())
        .arg(uint(o.state))
        .arg(uint(o.activeSubControls))
        .arg(o.palette.cacheKey())
        .arg(dpr);
}

}  // namespace

ScrollBarCacheStyle::ScrollBarCacheStyle(const QString& key)
    : QProxyStyle(key.isEmpty() ? nullptr : QStyleFactory::create(key)) {}

void ScrollBarCacheStyle::drawComplexControl(ComplexControl control,
                                             const QStyleOptionComplex* option, QPainter* painter,
                                             const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Pictures are pasted pixel for pixel: only where nothing scales or turns.
    if (control != CC_ScrollBar || !bar || bar->rect.isEmpty() ||
        painter->deviceTransform().type() > QTransform::TxTranslate) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // A part drawn alone by the style into a clear picture of `area` (in the
    // bar's coordinates: the style places the parts from the origin).
    auto picture = [&](char part, SubControls parts, const QRect& area) {
        const QString key = PartKey(part, *bar, area.size(), dpr);
        QPixmap pixmap;
        if (!QPixmapCache::find(key, &pixmap)) {
            pixmap = QPixmap(area.size() * dpr);
            pixmap.setDevicePixelRatio(dpr);
            pixmap.fill(Qt::transparent);
            QStyleOptionSlider alone = *bar;
            alone.subControls = parts;
            QPainter p(&pixmap);
            p.translate(-area.topLeft());
            QProxyStyle::drawComplexControl(control, &alone, &p, widget);
            p.end();
            QPixmapCache::insert(key, pixmap);
        }
        return pixmap;
    };
    const SubControls wanted = bar->subControls;
    if (wanted & SC_ScrollBarGroove)
        painter->drawPixmap(bar->rect.topLeft(), picture('g', SC_ScrollBarGroove, bar->rect));
    if (wanted & SC_ScrollBarSlider) {
        const QRect handle = proxy()->subControlRect(control, bar, SC_ScrollBarSlider, widget);
        if (handle.isValid()) {
            const QRect around =
                handle.adjusted(-kHandleMargin, -kHandleMargin, kHandleMargin, kHandleMargin);
            painter->drawPixmap(around.topLeft(), picture('s', SC_ScrollBarSlider, around));
        }
    }
    // The arrows and the rest cost little: drawn as they are.
    if (const SubControls rest = wanted & ~(SC_ScrollBarGroove | SC_ScrollBarSlider)) {
        QStyleOptionSlider others = *bar;
        others.subControls = rest;
        QProxyStyle::drawComplexControl(control, &others, painter, widget);
    }
}

void CacheScrollBars() {
    if (dynamic_cast<ScrollBarCacheStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ScrollBarCacheStyle(QApplication::style()->name()));
}

}  // namespace ondrel
