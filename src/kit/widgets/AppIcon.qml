import QtQuick
import CorvaneRidira.Kit

// One line icon of assets/icons in a theme colour.
Image {
    id: icon
    property string name
    property color color: Theme.color.onSurface
    property int size: 24
    width: size
    height: size
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    smooth: true
    source: name.length > 0 ? "image://icon/" + name + "?color=" + encodeURIComponent(color.toString()) : ""
    Accessible.ignored: true
}
