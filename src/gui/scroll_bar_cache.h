#pragma once

#include <QProxyStyle>

namespace ondrel {

// The application's style with its scroll bars drawn from pictures kept by
// size and state: the stock style paints each bar's gradients pixel by
// pixel, half a millisecond a bar, at every patient switch and every scroll.
class ScrollBarCacheStyle : public QProxyStyle {
  public:
    // Wraps a new instance of the style named `key`; the default when empty.
    explicit ScrollBarCacheStyle(const QString& key = {});
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

// Makes the application's style the caching one, over the style in use.
void CacheScrollBars();

}  // namespace ondrel
