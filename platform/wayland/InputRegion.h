// InputRegion.h - the region of a window that takes the pointer, in the
// window's own units, from an image of what it shows in device pixels.
#pragma once

#include <QImage>
#include <QRegion>
#include <QRgb>
#include <functional>

namespace WaylandSupport::Detail {

// The units (Scale device pixels a side) in which at least one device pixel
// of Image passes Takes; (0,0) of both is the window's top-left corner. A
// device pixel belongs to the unit its top-left corner lies in, so a scale
// that is not whole (a compositor's fractional scale) works the same way.
// One rectangle per run of units in a row.
QRegion RegionInUnits(const QImage& Image, double Scale, const std::function<bool(QRgb)>& Takes);

// The units with a pixel of alpha above 0 (Image in any format with alpha).
QRegion AlphaRegion(const QImage& Image, double Scale);
// The units with a pixel whose red, green or blue differs from Key's.
QRegion KeyColorRegion(const QImage& Image, QRgb Key, double Scale);

}  // namespace WaylandSupport::Detail
